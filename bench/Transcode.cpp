/*
 * Times mxmux against the ffmpeg command line on the same transcode and compares speed, CPU use
 * and peak memory. runTranscodes first drops the scenarios this machine cannot run, then makes one
 * source clip and a looped copy that the remaining scenarios share. For each of them runOne
 * measures alternating rounds on the clip and one long run a side on the looped copy. Our long run
 * has to come first, because the picture size found in its output goes into the peer's options.
 */
#include "Transcode.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Clips.h"
#include "Processes.h"

namespace bench {

namespace {

// Both sides get the same settings. mxmux's defaults are spelt out on its side
// too, so that a change of them cannot skew the comparison unseen.
constexpr const char* preset = "medium";
constexpr const char* crf = "23";
constexpr const char* audioRate = "192k";
constexpr const char* divxQuantiser = "2";  // mxmux's MPEG-4 quantiser without --video-bitrate
// The memory run's input: the clip this many times over.
constexpr int loopTimes = 4;

struct Transcode {
    const char* name;
    bool divx;
    std::vector<std::string> encoders;  // libavcodec's, on both sides
};

// The names are taken from transcodeNames, and runTranscodes compares the user's choice with these
// same strings.
const Transcode transcodes[] = {
    {transcodeNames[0], false, {"libx264", "libmp3lame"}},
    {transcodeNames[1], true, {"mpeg4", "libmp3lame"}},
};

std::vector<std::string> oursOptions(const Transcode& t) {
    if (!t.divx)
        return {"--format", "AVI", "--video-codec", "h264", "--preset", preset, "--crf", crf,
                "--audio-codec", "mp3", "--audio-bitrate", audioRate};
    // No player profile: the fixed quantiser, as the peer runs.
    return {"--format", "DIVX", "--profile", "none", "--video-codec", "mpeg4", "--audio-codec", "mp3",
            "--audio-bitrate", audioRate};
}

// The DIVX size is the one mxmux chose (inside 720x576), so that both scale
// to the same picture; mxmux encodes H.264 without B-frames (AVI has no presentation times).
std::vector<std::string> peerOptions(const Transcode& t, int width, int height) {
    // The width and height play no part here: the H.264 options ask for no scaling.
    if (!t.divx)
        return {"-c:v", "libx264", "-preset", preset, "-crf", crf, "-bf", "0", "-c:a", "libmp3lame", "-b:a", audioRate,
                "-f", "avi"};
    return {"-c:v", "mpeg4", "-vtag", "DIVX", "-q:v", divxQuantiser, "-vf",
            "scale=" + std::to_string(width) + ":" + std::to_string(height), "-c:a", "libmp3lame", "-b:a", audioRate,
            "-f", "avi"};
}

// Puts single spaces between the words for display. Nothing is quoted, so the result is for
// reading and is not passed to a shell.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// ffmpeg -encoders lists one encoder a line: flags, name, description.
bool ffmpegHas(const std::string& list, const std::string& encoder) {
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        // The second word must match in full, so a line for libx264rgb does not count as libx264.
        // Header lines are harmless unless their second word happens to be the encoder's name.
        std::istringstream words(line);
        std::string flags, name;
        if (words >> flags >> name && name == encoder) return true;
    }
    return false;
}

// Why the scenario cannot run here, or empty. mxmux links the libavcodec the
// benchmark links.
std::string missing(const Transcode& t, const std::string& toolHelp, const std::string& ffmpegEncoders) {
    // The checks stop at the first obstacle, and its text becomes the reason printed for the skip.
    if (toolHelp.find("--video-codec") == std::string::npos) return "mxmux does not transcode (no --video-codec)";
    for (const std::string& e : t.encoders) {
        // Our side encodes through the library and the peer through the ffmpeg program, which may
        // be built differently, so each encoder is looked up in both.
        if (!avcodec_find_encoder_by_name(e.c_str())) return "libavcodec has no " + e + " encoder";
        if (!ffmpegHas(ffmpegEncoders, e)) return "ffmpeg has no " + e + " encoder";
    }
    // The source clip is made with these two whatever the scenario encodes to, so even the MPEG-4
    // scenario needs libx264.
    for (const char* e : {"libx264", "aac"})
        if (!ffmpegHas(ffmpegEncoders, e)) return std::string("ffmpeg has no ") + e + " encoder for the source";
    return {};
}

// The inputs shared by the scenarios: the short clip is used for the timed rounds, the looped one
// to see whether memory grows with length.
struct Source {
    std::string clip, looped;
    MediaCount clipCount, loopedCount;
};

// Computes the figure for each run and then takes the spread, so that a quotient such as CPU over
// wall time uses two values of the same run.
template <typename F>
Spread spreadOf(const std::vector<ChildUsage>& runs, F&& figure) {
    std::vector<double> v;
    for (const ChildUsage& u : runs) v.push_back(figure(u));
    return spread(v);
}

// Every run of either side writes to the same output path, so a file must be probed or sized
// before it is removed, and runs cannot overlap.
Summary runOne(const Options& o, const Transcode& t, const Source& src, const std::string& tool,
               const std::string& out, int rounds) {
    auto ours = [&](const std::string& in) {
        std::vector<std::string> a = {tool, "--plugin", o.plugin, "-q", "-y", in, "-o", out};
        for (const std::string& w : oursOptions(t)) a.push_back(w);
        return a;
    };
    // The peer lambda captures these by reference. They are 0 until our first output has been
    // probed, so peer must not be called before then.
    int width = 0, height = 0;
    auto peer = [&](const std::string& in) {
        std::vector<std::string> a = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in};
        for (const std::string& w : peerOptions(t, width, height)) a.push_back(w);
        a.push_back(out);
        return a;
    };

    // The long runs frame the rounds: ours first, whose output gives the size.
    ChildUsage oursLong = measureChild(ours(src.looped));
    // Must come before the unlink below. The size found here feeds the peer's scale filter and the
    // printed report.
    MediaCount written = probeMedia(out);
    width = written.width;
    height = written.height;
    ::unlink(out.c_str());

    // Two sides here, 0 for ours and 1 for the peer, unlike the three writers of report. runRounds
    // swaps their order every other round, so neither side always runs first.
    std::vector<ChildUsage> u[2];
    uint64_t bytes[2] = {0, 0};
    runRounds(rounds, u, [&](int which) {
        ChildUsage c = measureChild(which == 0 ? ours(src.clip) : peer(src.clip));
        // Overwritten each round, so the size reported is that of the side's last run.
        bytes[which] = fileSize(out);
        ::unlink(out.c_str());
        return c;
    });
    ChildUsage peerLong = measureChild(peer(src.looped));
    ::unlink(out.c_str());

    // Both come from the clip, not the looped file. With 10 s and 250 frames, a run of 5 s is 2.00
    // times real time and 50.0 frames a second.
    const double seconds = src.clipCount.seconds, frames = double(src.clipCount.videoFrames);
    std::string description = "mxmux " + joined(oursOptions(t)) + " against ffmpeg " + joined(peerOptions(t, width, height));
    std::printf("%s: %s\n", t.name, description.c_str());
    std::printf("  source %.1f s, %.0f frames of %dx%d H.264 + AAC, %.1f MB; files: ours %.1f MB (%dx%d), peer %.1f MB\n",
                seconds, frames, src.clipCount.width, src.clipCount.height, fileSize(src.clip) / 1e6, bytes[0] / 1e6,
                width, height, bytes[1] / 1e6);
    std::printf("  %-5s %30s %30s %22s\n", "side", "x real time median [min-max]", "frames/s median [min-max]",
                "CPU (user+sys)/wall");
    const char* sides[2] = {"ours", "peer"};
    Spread peak[2];
    for (int w = 0; w < 2; ++w) {
        Spread speed = spreadOf(u[w], [&](const ChildUsage& c) { return seconds / c.seconds; });
        Spread fps = spreadOf(u[w], [&](const ChildUsage& c) { return frames / c.seconds; });
        // The average number of cores kept busy: 20 s of CPU time in 5 s of wall time prints as
        // 4.00 cores.
        Spread cpu = spreadOf(u[w], [](const ChildUsage& c) { return c.cpuSeconds / c.seconds; });
        peak[w] = spreadOf(u[w], [](const ChildUsage& c) { return c.peakKiB / 1024.0; });
        char a[64], b[64], c[32];
        std::snprintf(a, sizeof a, "%.2f [%.2f-%.2f]", speed.median, speed.min, speed.max);
        std::snprintf(b, sizeof b, "%.1f [%.1f-%.1f]", fps.median, fps.min, fps.max);
        std::snprintf(c, sizeof c, "%.2f cores", cpu.median);
        std::printf("  %-5s %30s %30s %22s\n", sides[w], a, b, c);
    }
    std::vector<double> ratios;
    // Pairs the runs of one round, peer over ours: 6 s against 4 s gives 1.500, so above 1 means
    // ours was faster.
    for (size_t r = 0; r < u[0].size(); ++r) ratios.push_back(u[1][r].seconds / u[0][r].seconds);
    Spread ratio = spread(ratios);
    std::printf("  ours/peer %.3f [%.3f-%.3f]\n", ratio.median, ratio.min, ratio.max);

    const ChildUsage* longRuns[2] = {&oursLong, &peerLong};
    // The long run's peak less the median peak on the clip, in MiB. A value near 0 means memory
    // did not follow the input's length. It can be negative, since a single run is set against a
    // median, and so it is printed with its sign.
    double growth[2];
    for (int w = 0; w < 2; ++w) growth[w] = longRuns[w]->peakKiB / 1024.0 - peak[w].median;
    std::printf("  peak memory on the clip: ours %.1f MiB [%.1f-%.1f], peer %.1f MiB [%.1f-%.1f]\n", peak[0].median,
                peak[0].min, peak[0].max, peak[1].median, peak[1].min, peak[1].max);
    std::printf("  on the clip %d times over (%.1f s, one run each): ours %.1f MiB (%+.1f) at %.2f x real time, "
                "peer %.1f MiB (%+.1f) at %.2f x\n\n",
                loopTimes, src.loopedCount.seconds, oursLong.peakKiB / 1024.0, growth[0],
                src.loopedCount.seconds / oursLong.seconds, peerLong.peakKiB / 1024.0, growth[1],
                src.loopedCount.seconds / peerLong.seconds);
    std::fflush(stdout);

    char figures[256];
    // The speeds here divide the clip's length by the median time, while the table takes the
    // median of the speeds. With an even number of rounds the two can differ: 10 s of clip in 4 s
    // and 6 s gives 2.00 here and 2.08 in the table.
    std::snprintf(figures, sizeof figures,
                  "ours_vs_peer=%.3f ours_speed=%.2f peer_speed=%.2f ours_peak_mib=%.1f peer_peak_mib=%.1f "
                  "ours_growth_mib=%.1f peer_growth_mib=%.1f",
                  ratio.median, seconds / spreadOf(u[0], [](const ChildUsage& c) { return c.seconds; }).median,
                  seconds / spreadOf(u[1], [](const ChildUsage& c) { return c.seconds; }).median, peak[0].median,
                  peak[1].median, growth[0], growth[1]);
    return {t.name, figures};
}

}  // namespace

std::vector<Summary> runTranscodes(const Options& o, const std::string& dir, const std::string& tool, int rounds) {
    int status = 0;
    // The status of these two calls is not looked at; the text decides. A program that cannot be
    // started leaves no output, so the searches in missing find nothing and the scenarios are
    // skipped with a reason.
    std::string help = capture({tool, "--help"}, status);
    std::string encoders = capture({"ffmpeg", "-hide_banner", "-encoders"}, status);
    std::vector<const Transcode*> chosen;
    for (const Transcode& t : transcodes) {
        // An empty choice or the word transcode selects every entry; anything else must equal an
        // entry's name exactly.
        if (!o.only.empty() && o.only != "transcode" && o.only != t.name) continue;
        std::string why = missing(t, help, encoders);
        if (why.empty())
            chosen.push_back(&t);
        else
            std::printf("%s: skipped, %s\n\n", t.name, why.c_str());
    }
    // Leaves before any media is made, so a machine that can run none of the chosen scenarios does
    // not spend time on encoding.
    if (chosen.empty()) return {};

    // The process id keeps the files of two benchmarks running in the same directory apart.
    std::string stem = dir + "/mx_bench_transcode_" + std::to_string(::getpid());
    Source src;
    src.clip = stem + "_clip.mp4";
    src.looped = stem + "_looped.mp4";
    std::string out = stem + "_out.avi";
    // x264's output depends on its thread count: a fixed one makes the same
    // source on every machine.
    makeClip({o.quick ? "320x240" : "1920x1080", o.quick ? 2 : 10, 48000,
              {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-g", "50", "-threads", "4", "-pix_fmt",
               "yuv420p", "-c:a", "aac", "-ac", "2", "-b:a", "128k"}},
             src.clip);
    // Needs the finished clip. A 10 s clip becomes about 40 s without being encoded again, so the
    // long input has the same content and bit rate.
    loopClip(src.clip, loopTimes, src.looped);
    src.clipCount = probeMedia(src.clip);
    src.loopedCount = probeMedia(src.looped);

    std::vector<Summary> summaries;
    // One scenario after another, since they share the output path. The sources stay until the
    // last one is done.
    for (const Transcode* t : chosen) summaries.push_back(runOne(o, *t, src, tool, out, rounds));
    ::unlink(src.clip.c_str());
    ::unlink(src.looped.c_str());
    return summaries;
}

}  // namespace bench
