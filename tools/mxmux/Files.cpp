/*
 * Guards output files by checking a target before it is written, then letting the new data grow
 * under a temporary name that is renamed at the end. A caller tests the target with sameFile and
 * refuseTarget, calls reserve, has the output written at path(), then calls moveTo, keep or
 * remove. The signal state is global to the process, so one reserved file at a time is covered by
 * the interruption note.
 */
#include "Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace mxmux {
namespace {

// What the signal handler needs, made before it is installed: the
// temporary file, and what to print when it holds something or nothing.
char signalPath[4096];
std::string keptNote, emptyNote;
constexpr int noteSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool installed = false;

// The texts are built beforehand, so nothing is allocated here. The signal is blocked while its
// handler runs, so the raised one arrives on return and ends the process with the default action,
// which lets a parent see the true cause.
void onSignal(int sig) {
    // Nothing reached the disk yet (the writer buffers 1 MiB): nothing to keep.
    struct stat st;
    bool empty = ::stat(signalPath, &st) == 0 && st.st_size == 0;
    if (empty) ::unlink(signalPath);
    const std::string& note = empty ? emptyNote : keptNote;
    ssize_t n = ::write(STDERR_FILENO, note.data(), note.size());
    (void)n;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void installNote(const std::string& path, const std::string& target) {
    // A path that does not fit leaves the handlers uninstalled, and removeNote then has nothing to
    // restore.
    if (path.size() >= sizeof signalPath) return;
    std::memcpy(signalPath, path.c_str(), path.size() + 1);
    std::string start = isatty(STDERR_FILENO) ? "\nmxmux: interrupted; " : "mxmux: interrupted; ";
    keptNote = start + "the unfinished file is kept as " + path + " (mxmux repair " + path + " -o " + target +
               " completes it)\n";
    emptyNote = start + "nothing was written to " + target + "\n";
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) ::sigaction(noteSignals[i], &action, &previous[i]);
    installed = true;
}

void removeNote() {
    if (!installed) return;
    for (size_t i = 0; i < 3; ++i) ::sigaction(noteSignals[i], &previous[i], nullptr);
    installed = false;
}

// The name's start, cut at a character boundary, so that the temporary
// name stays within the system's limit.
std::string shortened(const std::string& name, size_t limit) {
    // Example with limit 200: if a two-byte character fills bytes 199 and 200, name[200] is a
    // continuation byte, so n steps back to 199 and the whole character is dropped.
    if (name.size() <= limit) return name;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string refuseTarget(const std::string& path, bool replace) {
    struct stat st;
    // lstat also sees a dangling link, which stat would report as absent.
    if (::lstat(path.c_str(), &st) != 0) return "";
    struct stat target;
    bool resolves = ::stat(path.c_str(), &target) == 0;
    if (resolves && S_ISDIR(target.st_mode)) return "cannot create " + path + ": it is a directory";
    if (!replace) return path + " exists already; give -y to replace it";
    // A link passes because rename replaces the link itself, not the file it leads to.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return "cannot replace " + path + ": it is not a regular file";
    return "";
}

TempFile::~TempFile() {
    if (!kept_) remove();
}

bool TempFile::reserve(const std::string& target, std::string& error) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // 200 bytes plus two dots, six letters and ".part" make 213, under the usual limit of 255.
    std::string name = shortened(slash == std::string::npos ? target : target.substr(slash + 1), 200);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + ".";
        for (int i = 0; i < 6; ++i) candidate.push_back(letters[pick() % (sizeof letters - 1)]);
        candidate += ".part";
        // Made here, exclusively; the writer deletes this empty file and
        // creates its own at the name, which nobody else took meanwhile.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; other errors would meet each candidate alike.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        ::close(fd);
        path_ = candidate;
        kept_ = false;
        installNote(path_, target);
        return true;
    }
    error = "no free temporary name in the folder";
    return false;
}

bool TempFile::moveTo(const std::string& target, bool replace, std::string& error) {
    int rc;
    if (replace) {
        rc = ::rename(path_.c_str(), target.c_str());
    } else {
        // The check and the rename are one step in the kernel, so no file can slip in between.
        rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        // A file system without that flag: a hard link does not replace either.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            rc = ::link(path_.c_str(), target.c_str());
            // After the link the data has two names, so the temporary one is dropped.
            if (rc == 0) ::unlink(path_.c_str());
        }
    }
    if (rc != 0) {
        if (errno == EEXIST)
            error = target + " appeared while mxmux was writing; it was left as it was and the new file is kept as " +
                    path_;
        else
            error = "cannot rename " + path_ + " to " + target + ": " + std::strerror(errno) +
                    "; the new file is kept under that name";
        // Without this the destructor would delete the finished output.
        keep();
        return false;
    }
    // An empty path leaves the destructor nothing to unlink.
    path_.clear();
    removeNote();
    return true;
}

void TempFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    removeNote();
}

void TempFile::keep() {
    kept_ = true;
    removeNote();
}

}  // namespace mxmux
