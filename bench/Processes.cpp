/*
 * Starts programs with fork and exec and brings back their exit status, their standard output or
 * their resource usage. The memory figures take a second hop: the parent runs this same executable
 * again, the fresh process does the measured work and prints its numbers on one line, and the
 * parent scans that line. Each printf on the child's side must therefore agree with its sscanf on
 * the parent's side in order, count and units.
 */
#include "Processes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Bench.h"

namespace bench {

namespace {

// Looks for the line that starts with the field's name followed directly by a colon and parses the
// number after it. The result is 0 when the file cannot be opened or holds no such field.
uint64_t procStatusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    uint64_t value = 0;
    size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::strtoull(line + len + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// Runs path with argv (argv[0] included) and gives back what it printed on
// standard output, with its wait status.
std::string runProgram(const char* path, const std::vector<std::string>& argv, int& status) {
    int fds[2];
    if (::pipe(fds) != 0) die("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(path, args.data());
        // Reached only when execvp fails. _Exit skips the flush of stdio buffers copied from the
        // parent, which would otherwise be written twice.
        std::_Exit(127);
    }
    ::close(fds[1]);
    // The pipe is drained before the wait: a child with more output than the pipe holds would
    // block in write and never exit. End of file arrives only when no write end is left open,
    // hence the parent's close of its own copy first.
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Runs this program again with argv (argv[0] included).
std::string runSelf(const std::vector<std::string>& argv, int& status) {
    return runProgram("/proc/self/exe", argv, status);
}

}  // namespace

// The child's side of the memory pass: one run of ours, in a fresh process.
int memoryPass(const Ours& plugin, const Scenario& s, uint64_t target, const std::string& path) {
    // Built before the baseline is read, so that the pool's 98 MiB (96 plus 2 of slack) are not
    // charged to the run.
    payloadPool();
    // Reset the high-water mark to what is resident now (pool and plug-in).
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    uint64_t baseline = procStatusKiB("VmRSS");
    PayloadStats st;
    Run r = runOurs(plugin, s, target, path, &st);
    uint64_t peak = procStatusKiB("VmHWM");
    ::unlink(path.c_str());
    // Six numbers in the order spawnMemoryPass scans them. The two memory figures are turned from
    // KiB into bytes here, so the parent must not scale them again.
    std::printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", baseline * 1024,
                peak * 1024, r.fileBytes, st.payloadBytes, st.chunks, st.chunkFileBytes);
    return 0;
}

MemoryResult spawnMemoryPass(const std::vector<std::string>& baseArgs, const Scenario& s) {
    std::vector<std::string> args = baseArgs;
    args.push_back("--memory-pass");
    args.push_back(s.name);
    int status = 0;
    std::string out = runSelf(args, status);
    MemoryResult m;
    // The exit status is tested first, so output is parsed only after a clean exit, and fewer than
    // six numbers count as a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &m.baseline,
                    &m.peak, &m.fileBytes, &m.stats.payloadBytes, &m.stats.chunks, &m.stats.chunkFileBytes) != 6)
        die("the memory pass for %s failed", s.name);
    return m;
}

std::string capture(const std::vector<std::string>& args, int& status) {
    return runProgram(args[0].c_str(), args, status);
}

// Gives back the child's exit code, 127 if the program could not be executed, or 128 if it did not
// exit normally, for example when a signal ended it.
int spawn(const std::vector<std::string>& args, rusage* ru) {
    pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    // wait4 fills in the usage of this one child, where getrusage with RUSAGE_CHILDREN would add
    // up the children waited for so far.
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (ru) *ru = usage;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double timedSpawn(const std::vector<std::string>& args, rusage* ru) {
    double t0 = now();
    if (int rc = spawn(args, ru); rc != 0) die("%s failed", args[0].c_str());
    return now() - t0;
}

ChildUsage measureChild(const std::vector<std::string>& args) {
    // The first word only fills argv[0]; the executable itself is found through /proc/self/exe.
    std::vector<std::string> self = {"mx_bench", "--rss-of"};
    self.insert(self.end(), args.begin(), args.end());
    int status = 0;
    std::string out = runSelf(self, status);
    ChildUsage u;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%" SCNu64 " %lf %lf", &u.peakKiB, &u.seconds, &u.cpuSeconds) != 3)
        die("%s failed", args[0].c_str());
    return u;
}

uint64_t peakRssKiB(const std::vector<std::string>& args) { return measureChild(args).peakKiB; }

int reportChildUsage(const std::vector<std::string>& args) {
    rusage ru {};
    double t0 = now();
    int rc = spawn(args, &ru);
    double seconds = now() - t0;
    // Joins the two fields of a timeval: 1 s and 500000 us give 1.5.
    auto sec = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    // ru_maxrss is in KiB on Linux, which is the unit of peakKiB. The program's own standard
    // output went to /dev/null in spawn, so it cannot mix with this line.
    std::printf("%ld %.6f %.6f\n", long(ru.ru_maxrss), seconds, sec(ru.ru_utime) + sec(ru.ru_stime));
    return rc;
}

}  // namespace bench
