#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "NewFile.h"
#include "System.h"

namespace newfile {
namespace sys {
namespace {

// What the signal handler needs, made before it is installed: the
// temporary file, and what to print for each state it can find.
char signalPath[4096];
SignalNotes notes;
OnSignal signalMode = OnSignal::keep;
// Set after the words for the renamed file are made, which the handler
// reads only once it sees the flag.
std::atomic<bool> moving{false};
// One sentence, however many signals come at once (timeout sends two, and
// each may land on another thread).
std::atomic<bool> spoken{false};
static_assert(std::atomic<bool>::is_always_lock_free);
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool installed[3] = {false, false, false};

void tellAndEnd(int sig) {
    if (spoken.exchange(true)) {
        // The first handler is telling and ending the process.
        for (;;) ::pause();
    }
    struct stat st;
    bool there = ::lstat(signalPath, &st) == 0;
    const std::string* note = &notes.kept;
    if (!there) {
        // Gone from its temporary name: renamed into place, or (between the
        // writer's delete and create) nothing written yet.
        note = moving ? &notes.done : &notes.empty;
    } else if (signalMode == OnSignal::remove || st.st_size == 0) {
        // A repair's half copy, or nothing on the disk yet (the writer
        // buffers 1 MiB): nothing worth keeping.
        ::unlink(signalPath);
        note = &notes.empty;
    }
    ssize_t n = ::write(STDERR_FILENO, note->data(), note->size());
    (void)n;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

bool isSeparator(char c) { return c == '/'; }

size_t nameLimit(const std::string& folder) {
    long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? size_t(n) : 255;
}

std::string createFailureText() { return errno == EEXIST ? "" : std::strerror(errno); }

std::string errorText() { return std::strerror(errno); }

std::optional<MoveFailure> rename(const std::string& from, const std::string& to, bool replace) {
    int rc;
    if (replace) {
        rc = ::rename(from.c_str(), to.c_str());
    } else {
        rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        // A file system without that flag: a hard link does not replace either.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            rc = ::link(from.c_str(), to.c_str());
            if (rc == 0) ::unlink(from.c_str());
        }
    }
    if (rc == 0) return std::nullopt;
    return MoveFailure{errno == EEXIST ? MoveFailure::Kind::appeared : MoveFailure::Kind::rename, std::strerror(errno)};
}

Problem flushFolderOf(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // A folder that cannot be opened for reading (write and search
    // permission only) or a file system that does not sync folders leaves
    // the rename to the system's own schedule.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    Problem failed = rc == 0 || errno == EINVAL || errno == ENOTSUP ? Problem() : Problem(std::strerror(errno));
    ::close(fd);
    return failed;
}

void noteSignals(const std::string& path, const std::string& target, OnSignal onSignal, const std::string& alsoTrue) {
    if (path.size() >= sizeof signalPath) return;
    std::memcpy(signalPath, path.c_str(), path.size() + 1);
    notes.make(isatty(STDERR_FILENO) ? "\nmxmux: interrupted; " : "mxmux: interrupted; ", "\n", path, target, alsoTrue);
    signalMode = onSignal;
    moving = false;
    struct sigaction action {};
    action.sa_handler = tellAndEnd;
    sigemptyset(&action.sa_mask);
    for (int sig : endingSignals) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < 3; ++i) {
        if (installed[i]) continue;
        // A signal the caller set to be ignored (nohup, a script's
        // background job) stays ignored.
        struct sigaction current {};
        if (::sigaction(endingSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        installed[i] = ::sigaction(endingSignals[i], &action, &previous[i]) == 0;
    }
}

void noteMoving(const std::string& inPlace) {
    notes.setDone(inPlace);
    moving = true;
}

void dropNote() {
    for (size_t i = 0; i < 3; ++i) {
        if (installed[i]) ::sigaction(endingSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
}

}  // namespace sys

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

Problem refuseTarget(const std::string& path, bool replace) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    struct stat target;
    bool resolves = ::stat(path.c_str(), &target) == 0;
    if (resolves && S_ISDIR(target.st_mode)) return Problem("cannot create " + path + ": it is a directory");
    if (!replace) return Problem(path + " exists already; give -y to replace it");
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Problem("cannot replace " + path + ": it is not a regular file");
    return {};
}

Problem nameProblem(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    size_t length = path.size() - (slash == std::string::npos ? 0 : slash + 1);
    size_t limit = sys::nameLimit(folder);
    if (length > limit)
        return Problem("the name is too long (" + std::to_string(length) + " bytes; the folder takes names of up to " +
                       std::to_string(limit) + ")");
    // Names Windows keeps for devices are plain names here: the Windows
    // build refuses them, where the system would open the device.
    return {};
}

void settleSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace newfile
#endif
