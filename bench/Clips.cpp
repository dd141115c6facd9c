/*
 * Makes the benchmark's source media by running ffmpeg as a child process, then reads files back
 * through libavformat to count what they hold. Making and looping go through spawn, and any exit
 * code but 0 is handed to die. Probing demuxes the whole file packet by packet and decodes none of
 * them for the counts, so its cost grows with the file's length.
 */
#include "Clips.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "Bench.h"
#include "Processes.h"

namespace bench {

void makeClip(const ClipRecipe& recipe, const std::string& path) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + recipe.size + ":rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=" + std::to_string(recipe.sampleRate), "-t",
                                     std::to_string(recipe.seconds)};
    args.insert(args.end(), recipe.codecArgs.begin(), recipe.codecArgs.end());
    args.push_back(path);
    if (spawn(args) != 0) die("ffmpeg could not make the clip %s (are its encoders there?)", path.c_str());
}

void loopClip(const std::string& clip, uint64_t times, const std::string& path) {
    // -stream_loop counts the passes after the first, so times = 4 is passed as 3. The subtraction
    // is unsigned, so times must be at least 1.
    if (spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-stream_loop", std::to_string(times - 1), "-i",
               clip, "-map", "0", "-c", "copy", path}) != 0)
        die("ffmpeg could not loop the clip %s", clip.c_str());
}

MediaCount probeMedia(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) die("cannot read %s", path.c_str());
    if (avformat_find_stream_info(ic, nullptr) < 0) die("cannot read the streams of %s", path.c_str());
    MediaCount c;
    // Negative when there is no video stream: width and height then stay 0, and no packet's stream
    // index matches, so videoFrames stays 0 too.
    int video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
        c.width = ic->streams[video]->codecpar->width;
        c.height = ic->streams[video]->codecpar->height;
    }
    // The duration is in units of AV_TIME_BASE, a millionth of a second: 10000000 gives 10.0.
    if (ic->duration != AV_NOPTS_VALUE) c.seconds = double(ic->duration) / AV_TIME_BASE;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        c.packets += 1;
        c.bytes += uint64_t(pkt->size);
        c.videoFrames += pkt->stream_index == video;
        // One packet object serves the whole loop, so its reference to the data is dropped before
        // the next read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return c;
}

}  // namespace bench
