#include "Remux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Clips.h"
#include "Processes.h"
#include "Writers.h"

namespace bench {

namespace {

// write(2) of as many bytes as our output, read from the input in 1 MiB
// blocks: the I/O of a remux without any of its work.
Run runCopyLimit(const std::string& input, uint64_t outBytes, const std::string& path) {
    double t0 = now();
    int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("limit: cannot open the remux files");
    std::vector<uint8_t> block(limitBufferSize);
    for (uint64_t left = outBytes; left > 0;) {
        ssize_t n = ::read(in, block.data(), std::min<uint64_t>(left, block.size()));
        if (n == 0) {
            ::lseek(in, 0, SEEK_SET);
            continue;
        }
        if (n < 0 || ::write(out, block.data(), size_t(n)) != n) die("limit: copy failed");
        left -= uint64_t(n);
    }
    ::close(in);
    ::close(out);
    return {now() - t0, fileSize(path)};
}

}  // namespace

Summary runRemux(const Options& o, const std::string& dir, const std::string& tool) {
    std::string stem = dir + "/mx_bench_remux_" + std::to_string(::getpid());
    std::string clip = stem + "_clip.mp4", input = stem + "_in.mp4", out = stem + "_out.avi";
    // A clip of high-rate H.264 and MP3, then looped by stream copy up to the
    // payload of the other scenarios.
    makeClip({"1920x1080", o.quick ? 2 : 10, 44100,
              {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "6", "-g", "25", "-pix_fmt", "yuv420p", "-c:a",
               "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"}},
             clip);
    uint64_t clipBytes = fileSize(clip);
    loopClip(clip, std::max<uint64_t>(2, (targetBytes(o) + clipBytes - 1) / clipBytes), input);
    MediaCount clipCount = probeMedia(clip), inCount = probeMedia(input);

    std::vector<std::string> ours = {tool, "--plugin", o.plugin, "-q", "-y", input, "-o", out};
    std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input, "-c", "copy",
                                     "-bsf:v", "h264_mp4toannexb", "-f", "avi", out};
    // Memory: the tool's peak on the long input above its peak on the clip,
    // which holds the fixed part (libraries, buffers).
    uint64_t clipPeak = peakRssKiB({tool, "--plugin", o.plugin, "-q", "-y", clip, "-o", out});
    uint64_t fullPeak = peakRssKiB(ours);
    uint64_t ourBytes = fileSize(out);
    ::unlink(out.c_str());

    std::vector<double> t[3];
    uint64_t peerBytes = 0;
    runRounds(o.rounds, t, [&](int which) {
        double sec = which == 0 ? runCopyLimit(input, ourBytes, out).seconds : timedSpawn(which == 1 ? ours : peer);
        if (which == 2) peerBytes = fileSize(out);
        ::unlink(out.c_str());
        return sec;
    });
    ::unlink(clip.c_str());
    ::unlink(input.c_str());

    char sizes[160];
    std::snprintf(sizes, sizeof sizes, "input %.1f MB; files: ours %.1f MB, peer %.1f MB", inCount.bytes / 1e6,
                  ourBytes / 1e6, peerBytes / 1e6);
    double above = fullPeak > clipPeak ? double(fullPeak - clipPeak) * 1024.0 : 0.0;
    uint64_t extraChunks = inCount.packets > clipCount.packets ? inCount.packets - clipCount.packets : 1;
    Summary sum = report("remux", "mxmux against ffmpeg -c copy -bsf:v h264_mp4toannexb -f avi (H.264 + MP3 MP4)",
                         sizes, inCount.packets, inCount.bytes, t, above, extraChunks, "the tool's peak on the clip");
    return sum;
}

}  // namespace bench
