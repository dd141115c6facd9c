// Write throughput of the plug-in beside two references, on the same
// payload in the same folder:
//   limit: write(2) through a 1 MiB buffer, exactly as many bytes as our file;
//   ours:  the plug-in, loaded at run time and driven through its table slots;
//   peer:  libavformat's AVI muxer, fed the same packets.
// Rounds alternate the order (limit ours peer, peer ours limit, ...) so that
// drift of the machine is shared out. Our peak memory is measured in a child
// process of its own, so that nothing the other writers leave in the heap
// hides or inflates it.
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Bench.h"
#include "Payload.h"
#include "Processes.h"
#include "Remux.h"
#include "Report.h"
#include "Scenarios.h"
#include "Transcode.h"
#include "Writers.h"

namespace bench {


// The format may hold at most one conversion, a %s for detail; without one, printf ignores the
// extra argument. The process ends with status 1, which a parent running this program as a child
// sees as a failed run.
[[noreturn]] void die(const char* format, const char* detail) {
    std::fprintf(stderr, "mx_bench: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

// Seconds on a clock that never steps back. Its zero point has no meaning, so use differences
// only.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) die("cannot stat %s", path.c_str());
    return uint64_t(st.st_size);
}

// 24 MiB for quick runs, 2 GiB otherwise. The casts matter: 2 << 30 does not fit a 32-bit int.
uint64_t targetBytes(const Options& o) { return o.quick ? uint64_t(24) << 20 : uint64_t(2) << 30; }

}  // namespace bench

namespace {

using namespace bench;

// A writable folder with room for one output and some margin: tmpfs first.
std::string chooseDir(const Options& o, uint64_t needBytes) {
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. A folder that does
    // not exist or cannot be written counts as having no room.
    auto fits = [&](const std::string& d) {
        struct statvfs v {};
        if (::statvfs(d.c_str(), &v) != 0 || ::access(d.c_str(), W_OK) != 0) return false;
        return uint64_t(v.f_bavail) * v.f_frsize >= needBytes;
    };
    // A folder named by the user is kept even when it looks too small; that brings a warning, not
    // an end.
    if (!o.dir.empty()) {
        if (!fits(o.dir)) std::fprintf(stderr, "mx_bench: warning: %s may be too small\n", o.dir.c_str());
        return o.dir;
    }
    for (const char* d : {"/dev/shm", "/tmp"})
        if (fits(d)) return d;
    die("neither /dev/shm nor /tmp has room for the outputs; use --dir");
}

// Optimising the writer must not change a byte of what it writes.
bool sameFiles(const std::string& a, const std::string& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa < 0 || fb < 0) die("cannot read the outputs back");
    std::vector<uint8_t> ba(size_t(1) << 20), bb(size_t(1) << 20);
    bool same = true;
    for (;;) {
        // Both files are read in equal 1 MiB steps. Different counts mean different lengths, and
        // two zeros mean both ended together with nothing different found.
        ssize_t na = ::read(fa, ba.data(), ba.size()), nb = ::read(fb, bb.data(), bb.size());
        if (na != nb || (na > 0 && std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)) same = false;
        if (!same || na <= 0) break;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

// Writes every chosen scenario with both plug-ins and compares the files. The result serves as the
// exit status: 1 if any scenario differs, else 0.
int compareWith(const Ours& other, const Ours& plugin, const std::vector<const Scenario*>& chosen,
                uint64_t target, const std::string& dir) {
    int differing = 0;
    for (const Scenario* s : chosen) {
        // The process id keeps two benchmarks that share a folder from overwriting each other's
        // files.
        std::string a = dir + "/mx_bench_a_" + std::to_string(::getpid()) + ".avi";
        std::string b = dir + "/mx_bench_b_" + std::to_string(::getpid()) + ".avi";
        Run ra = runOurs(plugin, *s, target, a, nullptr);
        Run rb = runOurs(other, *s, target, b, nullptr);
        // Sizes are compared first, so files of different length are not read back at all.
        bool same = ra.fileBytes == rb.fileBytes && sameFiles(a, b);
        ::unlink(a.c_str());
        ::unlink(b.c_str());
        std::printf("%s: %s (%" PRIu64 " and %" PRIu64 " bytes)\n", s->name, same ? "same bytes" : "DIFFERENT",
                    ra.fileBytes, rb.fileBytes);
        differing += !same;
    }
    return differing ? 1 : 0;
}

void usage() {
    std::printf(
        "usage: mx_bench [--quick] [--only NAME] [--rounds N] [--dir DIR] [--plugin PATH]\n"
        "  --quick     a small version of every scenario (a few seconds)\n"
        "  --only      one scenario:");
    // Names come from the tables that --only is matched against, so the help follows when a
    // scenario is added.
    for (const Scenario& s : scenarios) std::printf(" %s", s.name);
    std::printf(" remux");
    for (const char* name : transcodeNames) std::printf(" %s", name);
    std::printf(" transcode (both)");
    std::printf(
        "\n  --rounds    rounds per scenario (default 7, quick 3; transcode 3)\n"
        "  --dir       folder for the outputs (default /dev/shm, else /tmp); each is deleted after its run\n"
        "  --plugin    the plug-in to load (default %s)\n"
        "  --same-as P no timing: checks that plug-in P writes the same bytes in every scenario\n"
        "  --mux-tool  the host tool for the remux and transcode scenarios (default %s)\n",
        MXQ_PLUGIN_PATH, *MXQ_MUX_TOOL ? MXQ_MUX_TOOL : "none: remux and transcode are skipped");
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before option parsing: what follows belongs to the program to be measured, and
    // the loop below would reject it as unknown arguments.
    if (argc > 2 && std::strcmp(argv[1], "--rss-of") == 0)
        return reportChildUsage(std::vector<std::string>(argv + 2, argv + argc));
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value through the captured reference, so the loop does not read it
        // again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("%s needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--quick")
            o.quick = true;
        else if (a == "--only")
            o.only = value();
        else if (a == "--rounds")
            o.rounds = std::atoi(value().c_str());
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--plugin")
            o.plugin = value();
        else if (a == "--mux-tool")
            o.muxTool = value();
        else if (a == "--same-as")
            o.sameAs = value();
        else if (a == "--memory-pass")
            o.memoryPassScenario = value();
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else
            die("unknown argument %s (see --help)", a.c_str());
    }
    // A transcode round takes seconds, not milliseconds.
    const int transcodeRounds = o.rounds > 0 ? o.rounds : 3;
    // Follows the line above on purpose: once the default is filled in, 0 no longer tells that the
    // user gave no number.
    if (o.rounds <= 0) o.rounds = o.quick ? 3 : 7;
    // Log lines must cost nothing measurable.
    ::setenv("ZQ_LOG_FILE", "/dev/null", 0);
    // Keeps libavformat's warnings and notes out of the output; errors still show.
    av_log_set_level(AV_LOG_ERROR);

    const uint64_t target = targetBytes(o);
    std::vector<const Scenario*> chosen;
    for (const Scenario& s : scenarios)
        if (o.only.empty() || o.only == s.name) chosen.push_back(&s);
    bool remux = o.only.empty() || o.only == "remux";
    bool transcode = o.only.empty() || o.only == "transcode";
    // Either transcode name switches the whole group on; runTranscodes gets the options and
    // chooses among them.
    for (const char* name : transcodeNames) transcode = transcode || o.only == name;
    if (chosen.empty() && !remux && !transcode) die("no scenario named %s (see --help)", o.only.c_str());
    const std::string& muxTool = o.muxTool;
    // A missing tool is fatal only when a scenario that needs it was asked for by name. A run of
    // everything drops both and goes on with the writers.
    if ((remux || transcode) && (muxTool.empty() || ::access(muxTool.c_str(), X_OK) != 0)) {
        if (!o.only.empty()) die("%s needs the host tool mxmux (--mux-tool PATH)", o.only.c_str());
        remux = transcode = false;
    }

    // The remux scenario holds its input and an output at once.
    std::string dir = chooseDir(o, (remux ? 2 : 1) * (target + target / 4) + (uint64_t(256) << 20));
    // The plug-in is loaded before anything is measured, so the cost of loading it falls in no
    // round.
    std::unique_ptr<Ours> ours = loadOurs(o.plugin);
    const Ours& plugin = *ours;

    // The child's side of spawnMemoryPass. It does one run and returns, before the headings below
    // could mix with the figures its parent reads.
    if (!o.memoryPassScenario.empty()) {
        for (const Scenario* s : chosen)
            if (o.memoryPassScenario == s->name)
                return memoryPass(plugin, *s, target, dir + "/mx_bench_mem_" + std::to_string(::getpid()) + ".avi");
        die("no scenario named %s", o.memoryPassScenario.c_str());
    }

    // The second plug-in is a temporary that lives until the return expression is complete, so it
    // stays loaded for the whole comparison.
    if (!o.sameAs.empty()) return compareWith(*loadOurs(o.sameAs), plugin, chosen, target, dir);

    // Arguments for the memory pass child. --only is left out, so the child starts from all
    // scenarios and looks its own up by name. The folder already chosen is passed on, so both use
    // the same one.
    std::vector<std::string> baseArgs = {argv[0], "--dir", dir, "--plugin", o.plugin};
    if (o.quick) baseArgs.push_back("--quick");

    std::printf("mx_bench: %s, %d rounds a scenario, outputs in %s, plug-in %s%s%s\n",
                o.quick ? "quick" : "full", o.rounds, dir.c_str(), o.plugin.c_str(),
                *MXQ_BUILD_TYPE ? ", build " : "", MXQ_BUILD_TYPE);
    if (o.only.empty() && !remux) std::printf("remux, transcode: skipped, no host tool (--mux-tool PATH)\n");
    if (!chosen.empty() || remux)
        std::printf("MB/s: payload bytes (10^6) a second; chunks/s: media chunks a second; ratios: median of per-round ratios\n\n");
    // Pushes the headings out before the slow part, as they would otherwise sit in the buffer when
    // output goes to a pipe or a file.
    std::fflush(stdout);

    // Builds the pool now, so that the first timed writer does not pay for filling it. The remux
    // and transcode scenarios do without it.
    if (!chosen.empty()) payloadPool();
    std::vector<Summary> summaries;
    std::string stem = dir + "/mx_bench_" + std::to_string(::getpid());
    for (const Scenario* s : chosen) {
        // Has to run before the rounds: it gives the file size that runLimit must reach, and the
        // chunk and payload counts for the report.
        MemoryResult mem = spawnMemoryPass(baseArgs, *s);
        std::vector<double> t[3];
        uint64_t peerBytes = 0;
        runRounds(o.rounds, t, [&](int which) {
            std::string path = stem + "_" + writerNames[which] + ".avi";
            Run r = which == 0   ? runLimit(*s, target, mem.fileBytes, path)
                    : which == 1 ? runOurs(plugin, *s, target, path, nullptr)
                                 : runPeer(*s, target, path);
            ::unlink(path.c_str());
            // limit and ours must match the memory pass to the byte, or their times would cover
            // different work. The peer lays out its file in its own way, so its size is only
            // reported.
            if (which != 2 && r.fileBytes != mem.fileBytes)
                die("%s wrote a file of another size than our memory pass", writerNames[which]);
            if (which == 2) peerBytes = r.fileBytes;
            return r.seconds;
        });
        char sizes[128];
        std::snprintf(sizes, sizeof sizes, "files: ours %.1f MB, peer %.1f MB", mem.fileBytes / 1e6, peerBytes / 1e6);
        // Both values are unsigned, so a peak at or below the baseline is taken as 0 before the
        // subtraction could wrap.
        double above = mem.peak > mem.baseline ? double(mem.peak - mem.baseline) : 0.0;
        summaries.push_back(report(s->name, s->description, sizes, mem.stats.chunks, mem.stats.payloadBytes, t, above,
                                   mem.stats.chunks, "the process's baseline"));
    }
    if (remux) summaries.push_back(runRemux(o, dir, muxTool));
    if (transcode) {
        std::printf("transcode: %d rounds; x real time: source seconds a second; ratios: median of per-round ratios; "
                    "peak memory: the child's maximum resident set\n\n",
                    transcodeRounds);
        std::fflush(stdout);
        for (Summary& s : runTranscodes(o, dir, muxTool, transcodeRounds)) summaries.push_back(std::move(s));
    }
    // Repeats the results at the end, one line of figures for each scenario, so that they can be
    // picked out by a script.
    for (const Summary& s : summaries)
        std::printf("scenario=%s %s\n", s.name.c_str(), s.figures.c_str());
    return 0;
}
