/*
 * Turns a finished job's plan and counters into its report: a one-line text summary, a list of
 * warnings and, where MXMUX_JSON is defined, a JSON document. The text and JSON reports read the
 * written files back for their byte and segment counts, so the output must be complete on disk
 * before either is called. Both take the average rate and the duration from the same helpers,
 * which keeps them in agreement. The warnings come from the options, plan and counters alone; they
 * are gathered first, then printed one at a time or handed to the JSON report. A negative
 * inputIndex means the job has no such stream.
 */
#include "Summary.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "codecs/Encoders.h"
#include "common/FourccText.h"

namespace mxmux {

namespace {

// Rounds to the nearest thousand: 127,600 gives "128 kb/s", where plain integer division would
// give 127.
std::string kbps(int64_t bitRate) { return std::to_string((bitRate + 500) / 1000) + " kb/s"; }

// The video's average bit rate as written, or 0 with no frames.
double averageVideoRate(const StreamPlan& v, const Counters& counts) {
    // Bits divided by the frames' playing time: 3,000,000 bytes in 600 frames at 25 fps is
    // 24,000,000 bits over 24 s, so 1,000,000 bit/s. The arithmetic is in double, so a large byte
    // count cannot overflow when multiplied by 8.
    return counts.videoFrames ? double(counts.videoBytes) * 8 * v.frameRate / double(counts.videoFrames) : 0;
}

// The output's length: the video's frames, else the audio's.
double durationOf(const Plan& plan, const Counters& counts) {
    const StreamPlan& v = plan.video;
    const StreamPlan& a = plan.audio;
    // Video decides whenever there is any, even if the audio runs longer: 250 frames at 25 fps
    // give 10 s.
    if (v.inputIndex >= 0) return double(counts.videoFrames) / v.frameRate;
    // A copied stream's length is the seconds counted for it; a transcoded one's follows from its
    // samples, so 480,000 at 48,000 Hz give 10 s.
    if (a.inputIndex >= 0)
        return a.route == Route::copy ? counts.audioSeconds : double(counts.audioSamples) / a.sampleRate;
    return 0;
}

// Gives phrases such as "h264 copied" or "mpeg2video transcoded to mpeg4". The target codec is
// read only when the route is not a copy.
std::string how(const StreamPlan& p) {
    std::string name = avcodec_get_name(p.codec);
    return p.route == Route::copy ? name + " copied" : name + " transcoded to " + avcodec_get_name(p.target);
}

// What each part of the output holds, as read back.
struct Written {
    std::string path;
    uint64_t bytes;
    size_t segments;
};
// The result keeps the order of files, one entry for each name; printSummary relies on this when
// it pairs files[i] with written[i].
std::vector<Written> writtenFiles(const std::vector<std::string>& files) {
    std::vector<Written> written;
    for (const std::string& name : files) {
        aviread::AviFile file = aviread::readAviFile(name);
        written.push_back({name, file.fileSize, file.segments.size()});
    }
    return written;
}

// Declared apart from its body to carry the attribute, with which the compiler checks the
// arguments from the second on against the format in the first. A std::string must therefore be
// passed as c_str().
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    // Bounds a warning's length: vsnprintf cuts a longer text, such as one with a very long path,
    // at 1023 characters and still terminates it.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

// Appends fragments to one string in a fixed order (video, audio, offset, joins, duration and
// sizes) and writes it as a single line. files must hold at least one name, since the unsplit case
// reads written[0]. offset is in seconds, positive when the audio starts later.
void printSummary(std::FILE* out, const MuxOptions& options, const Plan& plan, const Counters& counts, double offset,
                  const std::vector<std::string>& files) {
    std::vector<Written> written = writtenFiles(files);
    std::string text = options.output + ": '" + common::fourccText(options.fileFourcc) + "' file";
    const StreamPlan& v = plan.video;
    const StreamPlan& a = plan.audio;
    // Scratch space for the snprintf calls below. Each call overwrites the last fragment, so a
    // fragment has to be added to text before the next is formatted.
    char part[512];
    double duration = durationOf(plan, counts);
    if (v.inputIndex >= 0) {
        std::snprintf(part, sizeof part, "; video: input stream %d, %s as '%s', %dx%d at %.3f fps", v.inputIndex,
                      how(v).c_str(), common::fourccText(v.fourcc).c_str(), v.width, v.height, v.frameRate);
        text += part;
        // Field handling is told for a transcode only. The field order is given where it mattered:
        // for video encoded as fields, or deinterlaced because the input is interlaced. Otherwise
        // the option is named as the reason.
        if (v.route == Route::transcode && v.fieldHandling != FieldHandling::none) {
            const FieldOrder& f = v.fields;
            std::string order = std::string(f.topFirst ? "top" : "bottom") + " field first" +
                                (f.detected ? ", as libavfilter's idet detector found" : "");
            text += v.fieldHandling == FieldHandling::encodeFields ? ", encoded as fields (" + order + ")"
                    : f.interlaced                                ? ", deinterlaced (" + order + ")"
                                                                  : std::string(", deinterlaced (--deinterlace on)");
        }
        // A positive bit rate is the target and is shown as such; without one the quality setting
        // is shown instead. A crf of 0 is a real setting, so only a negative one selects the
        // default. The measured average follows once there are frames to measure.
        if (v.route == Route::transcode)
            text += ", " + (v.bitRate > 0                      ? kbps(v.bitRate)
                            : v.target == AV_CODEC_ID_H264 ? "crf " + std::to_string(options.convert.crf >= 0 ? options.convert.crf : codecs::h264DefaultCrf)
                                                           : "quantiser " + std::to_string(codecs::mpeg4DefaultQuantiser)) +
                    (counts.videoFrames ? ", " + kbps(int64_t(averageVideoRate(v, counts))) + " on average" : std::string());
        if (v.route == Route::transcode && plan.profile) {
            text += std::string(", under the ") + std::string(plan.profile->name) + " profile";
            if (v.bitRateCapped) {
                std::snprintf(part, sizeof part,
                              " (at %.3f fps the bit rate is lowered so that a frame's share fits its decoder buffer)",
                              v.frameRate);
                text += part;
            }
            // A positive inputRate numerator marks a video whose rate was lowered to fit the
            // profile. The ratio is rounded because a quotient of two doubles may land just under
            // a whole number: 59.94 over 29.97 must read as 2, and truncation could give 1.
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
        // The two routes have different ways to fit frames to the constant rate: a copy inserts
        // empty frames or moves frames to later slots, a transcode repeats or drops them. Only the
        // route's own counters are reported, and zero counts add no note.
        if (v.route == Route::copy) {
            if (int64_t n = counts.filledFrames) notes.push_back(std::to_string(n) + " empty frames fill gaps");
            if (int64_t n = counts.movedFrames) notes.push_back(std::to_string(n) + " moved to the next slot");
        } else if (v.route == Route::transcode) {
            if (int64_t n = counts.duplicatedFrames) notes.push_back(std::to_string(n) + " duplicated");
            if (int64_t n = counts.droppedFrames) notes.push_back(std::to_string(n) + " dropped");
        }
        // The first note opens the bracket and the last closes it, as in " (3 duplicated, 1
        // dropped)". A single note does both, and an empty list adds nothing.
        for (size_t i = 0; i < notes.size(); ++i) text += (i ? ", " : " (") + notes[i] + (i + 1 == notes.size() ? ")" : "");
    }
    if (a.inputIndex >= 0) {
        std::snprintf(part, sizeof part, "; audio: input stream %d, %s as '%s', %d Hz, %d channel%s", a.inputIndex,
                      how(a).c_str(), common::fourccText(a.fourcc).c_str(), a.sampleRate, a.channels,
                      a.channels == 1 ? "" : "s");
        text += part;
        if (a.route == Route::transcode) text += ", " + kbps(a.bitRate);
        text += ", " + std::to_string(counts.audioFrames) + " frames";
        // Samples are turned into time at the output's rate: 24,000 at 48,000 Hz read as 0.500 s.
        if (counts.filledSamples) {
            std::snprintf(part, sizeof part, " (%.3f s of silence fill gaps)",
                          double(counts.filledSamples) / a.sampleRate);
            text += part;
        }
    }
    // An offset means something only between two streams. A negative one is negated and the
    // sentence turned round, so -0.25 reads as the video starting 0.250 s after the audio.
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
        // The names go straight into text, not through part, because a long list of parts would
        // not fit its 512 bytes.
        for (size_t i = 0; i < files.size(); ++i) {
            text += std::string(i ? ", " : " ") + files[i] + " (" + std::to_string(written[i].bytes) + " bytes)";
        }
        text += options.multi ? ", written through the multi-stream entry points." : ".";
        // The statement after the branches appends part in either case; unless emptied here, it
        // would repeat the duration fragment.
        part[0] = 0;
    } else {
        std::snprintf(part, sizeof part, "; duration %.2f s; %llu bytes in %zu RIFF segment%s%s.", duration,
                      static_cast<unsigned long long>(written[0].bytes), written[0].segments,
                      written[0].segments == 1 ? "" : "s", options.multi ? ", written through the multi-stream entry points" : "");
    }
    text += part;
    std::fprintf(out, "%s\n", text.c_str());
    for (const Plan::Left& left : plan.notWritten) std::fprintf(out, "not written: %s\n", left.text.c_str());
}

// What the file cannot keep of the input, and how to keep it.
std::vector<Warning> warningsOf(const MuxOptions& options, const Plan& plan, const Counters& counts) {
    // Warnings are added in a fixed order: first those about a profile, for either stream, then
    // those about copied video.
    std::vector<Warning> said;
    const StreamPlan& v = plan.video;
    const StreamPlan& a = plan.audio;
    // Left empty without a profile, so that the null pointer is not followed.
    std::string profile = plan.profile ? std::string(plan.profile->name) : "";
    if (v.inputIndex >= 0 && !v.breaksProfile.empty())
        said.push_back({"video-breaks-profile", formatted(
                     "%s's video breaks the %s profile: %s; the copy keeps it, which the profile's "
                     "players may not play (without --video-codec copy it is transcoded to fit)",
                     options.input.c_str(), profile.c_str(), v.breaksProfile.c_str())});
    // Unlike the video's, this wording depends on the route, as audio encoded with the codec asked
    // for may break the profile too.
    if (a.inputIndex >= 0 && !a.breaksProfile.empty())
        said.push_back({"audio-breaks-profile", formatted(
                     "%s's audio breaks the %s profile: %s; %s, which the profile's players may not "
                     "play (without --audio-codec %s it is encoded to MP3 at a constant bit rate)",
                     options.input.c_str(), profile.c_str(), a.breaksProfile.c_str(),
                     a.route == Route::copy ? "the copy keeps it" : "the file carries it",
                     options.convert.audioCodec.c_str())});
    // The encoder's coarsest quantiser may still give more bits than the
    // profile takes (noise at full size): said, not passed over.
    if (v.inputIndex >= 0 && v.route == Route::transcode && plan.profile && counts.videoFrames) {
        // Both rates are in bits per second and are divided by 1000 only for the sentence.
        double average = averageVideoRate(v, counts);
        if (average > plan.profile->maxBitRate)
            said.push_back({"video-over-profile-rate", formatted(
                         "%s's video averages %.0f kb/s, above the %s profile's %u kb/s: the "
                         "encoder's coarsest quantiser could not hold its rate (a smaller --size can)",
                         options.output.c_str(), average / 1000, profile.c_str(), plan.profile->maxBitRate / 1000)});
    }
    // What follows concerns copied video only. A warning about audio or transcoded video has to be
    // added above this return.
    if (v.inputIndex < 0 || v.route != Route::copy) return said;
    if (options.convert.deinterlace == "on")
        said.push_back({"deinterlace-copy", formatted(
                     "--deinterlace on changes transcoded video only; %s's video is copied as it is "
                     "(--video-codec %s deinterlaces it)",
                     options.input.c_str(), codecs::transcodedVideoCodec(options.fileFourcc))});
    if (!v.hardToDecode.empty())
        said.push_back({"h264-hard-to-decode", formatted(
                     "%s's video is H.264 in the %s, which few players of AVI files decode; the copy "
                     "keeps it (without --video-codec copy it is transcoded to 8-bit 4:2:0 High)",
                     options.input.c_str(), v.hardToDecode.c_str())});
    // turns counts quarter turns, so 3 is told as 270 degrees.
    if (v.turns)
        said.push_back({"rotation-not-kept", formatted(
                     "%s's video is to be shown turned %d degrees clockwise, which AVI cannot say; the copy "
                     "is shown as stored (--video-codec %s turns it)",
                     options.input.c_str(), 90 * v.turns, codecs::transcodedVideoCodec(options.fileFourcc))});
    int64_t moved = counts.movedFrames;
    // Warns from two moved frames on, and only above one percent: of 5,000 frames, 50 moved stay
    // silent and 51 do not. Testing moved > 1 first also keeps a negative count from reaching the
    // unsigned conversion.
    if (moved > 1 && uint64_t(moved) * 100 > counts.videoFrames)
        said.push_back({"frames-moved", formatted(
                     "%lld frames came closer together than %.3f fps and were moved to later slots, "
                     "so the video lasts longer than the sound (a transcode drops frames instead)",
                     static_cast<long long>(moved), v.frameRate)});
    return said;
}

// Goes to stderr, apart from the stream the summary is given. The warning's code is not printed;
// it appears in the JSON.
void printWarning(const Warning& warning) { std::fprintf(stderr, "mxmux: warning: %s\n", warning.text.c_str()); }

#ifdef MXMUX_JSON
// The ordered type keeps keys as inserted, so the order of the assignments below is the order in
// the output.
nlohmann::ordered_json summaryJson(const MuxOptions& options, const Plan& plan, const Counters& counts, double offset,
                           const std::vector<std::string>& files, const std::vector<Warning>& warnings) {
    using json = nlohmann::ordered_json;
    const StreamPlan& v = plan.video;
    const StreamPlan& a = plan.audio;
    // A rate of zero or less means none is known or set, and is given as null rather than as a
    // number.
    auto orNull = [](int64_t n) { return n > 0 ? json(n) : json(nullptr); };
    json doc;
    // Made an array explicitly, as are the other lists, because a default json value is null and
    // an empty list would otherwise come out as null instead of [].
    json parts = json::array();
    uint64_t bytes = 0;
    size_t segments = 0;
    for (const Written& w : writtenFiles(files)) {
        parts.push_back({{"path", w.path}, {"bytes", w.bytes}, {"segments", w.segments}});
        bytes += w.bytes;
        segments += w.segments;
    }
    doc["files"] = parts;
    doc["format"] = common::fourccText(options.fileFourcc);
    doc["multi_stream"] = options.multi;
    json streams = json::array();
    // Fields common to both kinds of stream; the caller adds its own to the returned object. For a
    // copy, codec_out repeats the input's codec.
    auto stream = [&](const char* type, const StreamPlan& p) {
        return json{{"type", type},
                    {"input_index", p.inputIndex},
                    {"codec_in", avcodec_get_name(p.codec)},
                    {"codec_out", avcodec_get_name(p.route == Route::copy ? p.codec : p.target)},
                    {"fourcc", common::fourccText(p.fourcc)},
                    {"route", p.route == Route::copy ? "copied" : "transcoded"}};
    };
    if (v.inputIndex >= 0) {
        json s = stream("video", v);
        bool copy = v.route == Route::copy;
        s["width"] = v.width;
        s["height"] = v.height;
        s["frame_rate"] = v.frameRate;
        s["frames"] = counts.videoFrames;
        s["bytes"] = counts.videoBytes;
        // Counters of the route not taken are written as 0 rather than left out, so these four
        // keys are present for copied and transcoded video alike.
        s["filled_frames"] = copy ? counts.filledFrames : 0;
        s["moved_frames"] = copy ? counts.movedFrames : 0;
        s["duplicated_frames"] = copy ? 0 : counts.duplicatedFrames;
        s["dropped_frames"] = copy ? 0 : counts.droppedFrames;
        s["left_out_before_key_frame"] = counts.leadingSkipped;
        s["left_out_unreferenced"] = counts.unreferenced;
        s["bit_rate"] = counts.videoFrames ? json(int64_t(averageVideoRate(v, counts))) : json(nullptr);
        s["target_bit_rate"] = copy ? json(nullptr) : orNull(v.bitRate);
        // Only a transcode without a target rate has a quality setting, so at most one of the two
        // keys appears, chosen as in the text summary.
        if (!copy && v.bitRate <= 0) {
            if (v.target == AV_CODEC_ID_H264)
                s["crf"] = options.convert.crf >= 0 ? options.convert.crf : codecs::h264DefaultCrf;
            else
                s["quantiser"] = codecs::mpeg4DefaultQuantiser;
        }
        if (!copy && v.fieldHandling != FieldHandling::none)
            s["fields"] = v.fieldHandling == FieldHandling::encodeFields ? "encoded-as-fields" : "deinterlaced";
        streams.push_back(s);
    }
    if (a.inputIndex >= 0) {
        json s = stream("audio", a);
        s["sample_rate"] = a.sampleRate;
        s["channels"] = a.channels;
        s["frames"] = counts.audioFrames;
        s["bit_rate"] = orNull(a.bitRate);
        s["filled_seconds"] = a.route == Route::transcode ? double(counts.filledSamples) / a.sampleRate : 0.0;
        streams.push_back(s);
    }
    doc["streams"] = streams;
    doc["profile"] = plan.profile ? json(std::string(plan.profile->name)) : json(nullptr);
    // Seconds the audio starts after the video; negative: before.
    doc["start_offset"] = v.inputIndex >= 0 && a.inputIndex >= 0 ? json(offset == 0 ? 0.0 : offset) : json(nullptr);
    doc["joined_jumps"] = counts.joinedJumps;
    doc["damaged_packets"] = counts.rejectedPackets;
    // In seconds, by the same rule as the text: the video's length if there is video, else the
    // audio's. The bytes and segments after it are sums over all parts.
    doc["duration"] = durationOf(plan, counts);
    doc["bytes"] = bytes;
    doc["segments"] = segments;
    doc["parts"] = files.size();
    json said = json::array();
    for (const Warning& w : warnings) said.push_back({{"code", w.code}, {"text", w.text}});
    doc["warnings"] = said;
    json left = json::array();
    for (const Plan::Left& l : plan.notWritten)
        left.push_back({{"input_index", l.inputIndex}, {"code", l.code}, {"text", l.text}});
    doc["not_written"] = left;
    return doc;
}
#endif

}  // namespace mxmux
