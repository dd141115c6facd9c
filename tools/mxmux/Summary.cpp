#include "Summary.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "codecs/Encoders.h"
#include "common/FourccText.h"

namespace mxmux {

namespace {

std::string kbps(int64_t bitRate) { return std::to_string((bitRate + 500) / 1000) + " kb/s"; }

}  // namespace

void printSummary(const MuxOptions& options, const Plan& plan, const Counters& counts, double offset,
                  const std::vector<std::string>& files) {
    aviread::AviFile file = aviread::readAviFile(options.output);
    std::string text = options.output + ": '" + common::fourccText(options.fileFourcc) + "' file";
    const StreamPlan& v = plan.video;
    const StreamPlan& a = plan.audio;
    char part[512];
    double duration = 0;
    auto how = [](const StreamPlan& p) {
        std::string name = avcodec_get_name(p.codec);
        return p.route == Route::copy ? name + " copied" : name + " transcoded to " + avcodec_get_name(p.target);
    };
    if (v.inputIndex >= 0) {
        std::snprintf(part, sizeof part, "; video: input stream %d, %s as '%s', %dx%d at %.3f fps", v.inputIndex,
                      how(v).c_str(), common::fourccText(v.fourcc).c_str(), v.width, v.height, v.frameRate);
        text += part;
        if (v.route == Route::transcode && v.fieldHandling != FieldHandling::none) {
            const FieldOrder& f = v.fields;
            std::string order = std::string(f.topFirst ? "top" : "bottom") + " field first" +
                                (f.detected ? ", as libavfilter's idet detector found" : "");
            text += v.fieldHandling == FieldHandling::encodeFields ? ", encoded as fields (" + order + ")"
                    : f.interlaced                                ? ", deinterlaced (" + order + ")"
                                                                  : std::string(", deinterlaced (--deinterlace on)");
        }
        if (v.route == Route::transcode)
            text += ", " + (v.bitRate > 0                      ? kbps(v.bitRate)
                            : v.target == AV_CODEC_ID_H264 ? "crf " + std::to_string(options.convert.crf >= 0 ? options.convert.crf : codecs::h264DefaultCrf)
                                                           : "quantiser " + std::to_string(codecs::mpeg4DefaultQuantiser)) +
                    (counts.videoFrames ? ", " + kbps(int64_t(double(counts.videoBytes) * 8 * v.frameRate /
                                                              double(counts.videoFrames))) + " on average"
                                        : std::string());
        if (v.route == Route::transcode && plan.profile) {
            text += std::string(", under the ") + std::string(plan.profile->name) + " profile";
            if (v.bitRateCapped) {
                std::snprintf(part, sizeof part,
                              " (at %.3f fps the bit rate is lowered so that a frame's share fits its decoder buffer)",
                              v.frameRate);
                text += part;
            }
            if (v.inputRate.num > 0) {
                std::snprintf(part, sizeof part, " (the input's %.3f fps is above its %u fps: a frame of every %d kept)",
                              av_q2d(v.inputRate), plan.profile->fastest().rateNum,
                              int(std::lround(av_q2d(v.inputRate) / v.frameRate)));
                text += part;
            }
        }
        text += ", " + std::to_string(counts.videoFrames) + " frames";
        std::vector<std::string> notes;
        if (int64_t n = counts.leadingSkipped)
            notes.push_back(std::to_string(n) + " frame" + (n == 1 ? "" : "s") + " before the first key frame left out");
        if (int64_t n = counts.unreferenced)
            notes.push_back(std::to_string(n) + " frame" + (n == 1 ? "" : "s") + " referring to a damaged one left out");
        if (v.route == Route::copy) {
            if (int64_t n = counts.filledFrames) notes.push_back(std::to_string(n) + " empty frames fill gaps");
            if (int64_t n = counts.movedFrames) notes.push_back(std::to_string(n) + " moved to the next slot");
        } else if (v.route == Route::transcode) {
            if (int64_t n = counts.duplicatedFrames) notes.push_back(std::to_string(n) + " duplicated");
            if (int64_t n = counts.droppedFrames) notes.push_back(std::to_string(n) + " dropped");
        }
        for (size_t i = 0; i < notes.size(); ++i) text += (i ? ", " : " (") + notes[i] + (i + 1 == notes.size() ? ")" : "");
        duration = double(counts.videoFrames) / v.frameRate;
    }
    if (a.inputIndex >= 0) {
        std::snprintf(part, sizeof part, "; audio: input stream %d, %s as '%s', %d Hz, %d channel%s", a.inputIndex,
                      how(a).c_str(), common::fourccText(a.fourcc).c_str(), a.sampleRate, a.channels,
                      a.channels == 1 ? "" : "s");
        text += part;
        if (a.route == Route::transcode) text += ", " + kbps(a.bitRate);
        text += ", " + std::to_string(counts.audioFrames) + " frames";
        if (counts.filledSamples) {
            std::snprintf(part, sizeof part, " (%.3f s of silence fill gaps)",
                          double(counts.filledSamples) / a.sampleRate);
            text += part;
        }
        if (v.inputIndex < 0)
            duration = a.route == Route::copy ? counts.audioSeconds
                                              : double(counts.audioSamples) / a.sampleRate;
    }
    if (v.inputIndex >= 0 && a.inputIndex >= 0) {
        if (offset > 0)
            std::snprintf(part, sizeof part, "; audio starts %.3f s after the video", offset);
        else if (offset < 0)
            std::snprintf(part, sizeof part, "; video starts %.3f s after the audio", -offset);
        else
            std::snprintf(part, sizeof part, "; audio and video start together");
        text += part;
    }
    if (int64_t n = counts.joinedJumps)
        text += "; " + std::to_string(n) + " timestamp discontinuit" + (n == 1 ? "y" : "ies") + " joined";
    if (files.size() > 1) {
        // Split: each part's name and size.
        std::snprintf(part, sizeof part, "; duration %.2f s; split at key frames into %zu files:", duration, files.size());
        text += part;
        for (size_t i = 0; i < files.size(); ++i) {
            uint64_t size = i == 0 ? file.fileSize : aviread::readAviFile(files[i]).fileSize;
            text += std::string(i ? ", " : " ") + files[i] + " (" + std::to_string(size) + " bytes)";
        }
        text += options.multi ? ", written through the multi-stream entry points." : ".";
        part[0] = 0;
    } else {
        std::snprintf(part, sizeof part, "; duration %.2f s; %llu bytes in %zu RIFF segment%s%s.", duration,
                      static_cast<unsigned long long>(file.fileSize), file.segments.size(),
                      file.segments.size() == 1 ? "" : "s", options.multi ? ", written through the multi-stream entry points" : "");
    }
    text += part;
    std::printf("%s\n", text.c_str());
    for (const std::string& line : plan.notWritten) std::printf("not written: %s\n", line.c_str());
}

// What the file cannot keep of the input, and how to keep it.
void printWarnings(const MuxOptions& options, const Plan& plan, const Counters& counts) {
    const StreamPlan& v = plan.video;
    const StreamPlan& a = plan.audio;
    std::string profile = plan.profile ? std::string(plan.profile->name) : "";
    if (v.inputIndex >= 0 && !v.breaksProfile.empty())
        std::fprintf(stderr,
                     "mxmux: warning: %s's video breaks the %s profile: %s; the copy keeps it, which the profile's "
                     "players may not play (without --video-codec copy it is transcoded to fit)\n",
                     options.input.c_str(), profile.c_str(), v.breaksProfile.c_str());
    if (a.inputIndex >= 0 && !a.breaksProfile.empty())
        std::fprintf(stderr,
                     "mxmux: warning: %s's audio breaks the %s profile: %s; %s, which the profile's players may not "
                     "play (without --audio-codec %s it is encoded to MP3 at a constant bit rate)\n",
                     options.input.c_str(), profile.c_str(), a.breaksProfile.c_str(),
                     a.route == Route::copy ? "the copy keeps it" : "the file carries it",
                     options.convert.audioCodec.c_str());
    // The encoder's coarsest quantiser may still give more bits than the
    // profile takes (noise at full size): said, not passed over.
    if (v.inputIndex >= 0 && v.route == Route::transcode && plan.profile && counts.videoFrames) {
        double average = double(counts.videoBytes) * 8 * v.frameRate / double(counts.videoFrames);
        if (average > plan.profile->maxBitRate)
            std::fprintf(stderr,
                         "mxmux: warning: %s's video averages %.0f kb/s, above the %s profile's %u kb/s: the "
                         "encoder's coarsest quantiser could not hold its rate (a smaller --size can)\n",
                         options.output.c_str(), average / 1000, profile.c_str(), plan.profile->maxBitRate / 1000);
    }
    if (v.inputIndex < 0 || v.route != Route::copy) return;
    if (options.convert.deinterlace == "on")
        std::fprintf(stderr,
                     "mxmux: warning: --deinterlace on changes transcoded video only; %s's video is copied as it is "
                     "(--video-codec %s deinterlaces it)\n",
                     options.input.c_str(), codecs::transcodedVideoCodec(options.fileFourcc));
    if (!v.hardToDecode.empty())
        std::fprintf(stderr,
                     "mxmux: warning: %s's video is H.264 in the %s, which few players of AVI files decode; the copy "
                     "keeps it (without --video-codec copy it is transcoded to 8-bit 4:2:0 High)\n",
                     options.input.c_str(), v.hardToDecode.c_str());
    if (v.turns)
        std::fprintf(stderr,
                     "mxmux: warning: %s's video is to be shown turned %d degrees clockwise, which AVI cannot say; the copy "
                     "is shown as stored (--video-codec %s turns it)\n",
                     options.input.c_str(), 90 * v.turns, codecs::transcodedVideoCodec(options.fileFourcc));
    int64_t moved = counts.movedFrames;
    if (moved > 1 && uint64_t(moved) * 100 > counts.videoFrames)
        std::fprintf(stderr,
                     "mxmux: warning: %lld frames came closer together than %.3f fps and were moved to later slots, "
                     "so the video lasts longer than the sound (a transcode drops frames instead)\n",
                     static_cast<long long>(moved), v.frameRate);
}

}  // namespace mxmux
