/*
 * Settles how one input becomes one output: which streams go in, whether each is copied or
 * transcoded, and with what fourcc, size, rate and bit rate. Control starts in makePlan, which
 * fixes the player profile, picks one video and one audio stream, and hands each to its planner;
 * these fill a StreamPlan for the tool and the matching half of the plug-in's EncParam record. A
 * stream is copied when the format has a name for its codec and nothing asked for or found in it
 * speaks against that; otherwise the transcode planners choose a target. The first Error ends
 * planning and leaves the plan half filled, so it is usable only after an empty Error.
 */
#include "Plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/Encoders.h"
#include "codecs/H264Adapter.h"
#include "codecs/H264Config.h"
#include "common/Fourcc.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Records.h"
#include "Profile.h"
#include "Rate.h"
#include "records/WriterRules.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace mxmux {
namespace {

using common::fourcc;

// The list ends at an entry whose fourcc is 0, and a null list counts as empty. Code 0 therefore
// never matches, which lets the planners use 0 for "no name found".
bool listed(const CodecListEntry* list, uint32_t code) {
    for (; list && list->fourcc; ++list)
        if (list->fourcc == code) return true;
    return false;
}

// Video codecs the writer has format blocks of its own for, which no codec
// list names; the generic "AVI " format carries them.
bool writerForm(const FileFormatDesc& entry, uint32_t code) {
    // carriedCodecs appends these two names to its text by hand, so a codec added here has to be
    // added there too.
    return entry.fourcc == fourcc("AVI ") && (code == fourcc("MJPG") || code == fourcc("FFV1"));
}

bool carries(const FileFormatDesc& entry, bool video, uint32_t code) {
    return listed(video ? entry.videoCodecs : entry.audioCodecs, code) || (video && writerForm(entry, code));
}

// Quoted and comma-separated for messages: a list of two gives 'Xvid', 'DIVX', and a null or empty
// list gives an empty text.
std::string listText(const CodecListEntry* list) {
    std::string text;
    for (; list && list->fourcc; ++list) text += (text.empty() ? "'" : ", '") + common::fourccText(list->fourcc) + "'";
    return text;
}

std::string codecName(AVCodecID id) {
    // The descriptor is null for an id libavcodec does not know. With a long name the text is the
    // short name followed by the long one in parentheses, else the short name alone.
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d ? d->long_name ? std::string(d->name) + " (" + d->long_name + ")" : d->name : "unknown codec";
}

// The fourccs a codec may go under, in order of preference.
std::vector<uint32_t> videoCandidates(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
            // carriedFourcc takes the first of these that the format carries, so moving an entry
            // changes what existing outputs are labelled. "havc" stands first to win wherever it
            // is allowed.
            return {fourcc("havc"), fourcc("N264"), fourcc("E264"), fourcc("A264"), fourcc("AAVC"), fourcc("I264")};
        case AV_CODEC_ID_MPEG4: return {fourcc("Xvid"), fourcc("DIVX")};
        case AV_CODEC_ID_MSMPEG4V3: return {fourcc("mp43")};
        case AV_CODEC_ID_MJPEG: return {fourcc("MJPG")};
        case AV_CODEC_ID_FFV1: return {fourcc("FFV1")};
        default: return {};
    }
}

// An empty result leaves planAudio without a fourcc, which means transcoding, or an error when a
// copy was asked for. Both PCM layouts share one name; bitsPerSample tells them apart in the
// record.
std::vector<uint32_t> audioCandidates(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3: return {fourcc("MP3 ")};
        case AV_CODEC_ID_AC3: return {fourcc("AC3 ")};
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_U8: return {fourcc("PCM ")};
        case AV_CODEC_ID_ADPCM_IMA_WAV: return {fourcc("APCM")};
        default: return {};
    }
}

// For the record's 32-bit bit rates: 3000000000 becomes 2147483647, and a negative value becomes
// 0.
int32_t clampInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : int32_t(v); }

// index: the stream, or -1 for none.
Error pickStream(AVFormatContext* input, AVMediaType type, int wanted, int& index) {
    const char* kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    index = -1;
    // -1 asks for no stream of this kind, which is a success with index -1. Other negative values
    // mean no wish and go on to the automatic choice below.
    if (wanted == -1) return {};
    if (wanted >= 0) {
        if (wanted >= int(input->nb_streams)) {
            return Error("the input has no stream " + std::to_string(wanted) + " (it has " +
                         std::to_string(input->nb_streams) + ")");
        }
        // Only the media type is compared, so cover art, whose type is video, can be picked by its
        // number although the automatic choice passes over it.
        if (input->streams[wanted]->codecpar->codec_type != type)
            return Error("stream " + std::to_string(wanted) + " of the input is not " + kind);
        index = wanted;
        return {};
    }
    // The first stream of the kind wins. Finding none is no error here, as an input may have only
    // sound or only pictures; makePlan fails when both are missing.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            index = int(i);
            break;
        }
    }
    return {};
}

std::string cannotCarry(const FileFormatDesc& entry, const std::string& what) {
    return "the '" + common::fourccText(entry.fourcc) + "' format cannot carry " + what + "; it carries " +
           carriedCodecs(entry);
}

// The nominal rate: the one the frames come at (Rate.h), or --fps.
AVRational nominalRate(const AVStream* st, const std::vector<double>& times, const ConvertOptions& convert) {
    // A rate given with --fps replaces all the evidence from the stream, the frame times included.
    if (convert.fps.num > 0 && convert.fps.den > 0) return convert.fps;
    RateEvidence e;
    e.times = times;
    e.declared = {st->r_frame_rate.num, st->r_frame_rate.den};
    e.average = {st->avg_frame_rate.num, st->avg_frame_rate.den};
    e.timeBase = {st->time_base.num, st->time_base.den};
    FrameRate rate = chooseFrameRate(e);
    AVRational q{0, 1};
    // The chosen rate has to fit AVRational's 32-bit terms. av_reduce divides out common factors
    // and, if a term is still too large, takes the nearest fraction that fits.
    av_reduce(&q.num, &q.den, rate.num, rate.den, INT32_MAX);
    return q;
}

std::string rateText(AVRational rate) {
    char text[64];
    // A whole rate prints as "25"; a fractional one also gets its decimal value, as in "30000/1001
    // (29.97)".
    if (rate.den == 1)
        std::snprintf(text, sizeof text, "%d", rate.num);
    else
        std::snprintf(text, sizeof text, "%d/%d (%.6g)", rate.num, rate.den, av_q2d(rate));
    return text;
}

// What the AVI stream headers hold (the plug-in refuses the rest: the rate
// is stored as fps x 1000000 over 1000000, avih as 1000000 / fps, each in
// 32 bits) and what the encoder's time base takes, told before anything
// is created.
Error rateFits(const StreamPlan& v) {
    double fps = av_q2d(v.rate);
    // Written as a negated "all hold" so that a rate of 0/0, which is NaN and fails each
    // comparison, is refused too. At 25 fps the two stored values are 25000000 and 40000, far
    // inside 32 bits; the upper limit comes from the first product, the lower one from the second.
    if (!(fps > 0 && fps * 1000000.0 < 4294967296.0 && 1000000.0 / fps < 4294967296.0)) {
        return Error("a video rate of " + rateText(v.rate) +
                     " fps cannot be stored in an AVI stream header, which takes 0.000233 to 4294.967295 fps"
                     " (give --fps)");
    }
    // The numerator counts, not the rate: 30000/1001 fps needs 30000 ticks a second although it
    // shows fewer than 30 frames. A copied stream skips this test, since no encoder runs for it.
    // The suggested --fps is the nearest whole number, at least 1, because a whole rate has the
    // smallest numerator.
    if (v.route == Route::transcode && v.target == AV_CODEC_ID_MPEG4 && v.rate.num > codecs::mpeg4MaxTicksPerSecond) {
        return Error("the MPEG-4 Part 2 encoder cannot encode at " + rateText(v.rate) +
                     " fps: its time base holds at most " + std::to_string(codecs::mpeg4MaxTicksPerSecond) +
                     " ticks a second (give --fps, e.g. --fps " +
                     std::to_string(std::max(1L, std::lround(fps))) + ")");
    }
    return {};
}

// H.264 that players of "AVI " and "GAVI" files decode: 8-bit 4:2:0, at
// most the High profile. Else the profile and chroma format, as the
// warning names them.
std::string h264HardToDecode(const AVCodecParameters* par) {
    // The constrained and intra flags are bits on top of the profile number, so they are removed
    // before comparing: Constrained Baseline, 578, becomes 66. The unknown value is negative and
    // would be garbled by the mask, so it is kept as it is.
    int profile = par->profile == FF_PROFILE_UNKNOWN ? FF_PROFILE_UNKNOWN
                                                     : par->profile & ~(FF_PROFILE_H264_CONSTRAINED | FF_PROFILE_H264_INTRA);
    // A negative format means the pixel format is not known. Neither an unknown format nor an
    // unknown profile counts against the stream.
    const AVPixFmtDescriptor* d = par->format >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(par->format)) : nullptr;
    bool chromaOk = !d || (d->log2_chroma_w == 1 && d->log2_chroma_h == 1 && d->comp[0].depth == 8);
    bool profileOk = profile == FF_PROFILE_UNKNOWN || profile <= FF_PROFILE_H264_HIGH;
    // CAVLC 4:4:4 Intra is numbered below High.
    if (profile == FF_PROFILE_H264_CAVLC_444) profileOk = false;
    if (chromaOk && profileOk) return "";
    // The name is looked up with the unmasked profile, so the warning keeps such parts as "Intra".
    // A profile libavcodec has no name for is given by its number.
    const char* name = avcodec_profile_name(AV_CODEC_ID_H264, par->profile);
    std::string text = name ? std::string(name) + " profile" : "profile " + std::to_string(par->profile);
    if (d) {
        // The log2 values are the halvings of chroma in each direction: 1 and 1 is 4:2:0, 1 and 0
        // is 4:2:2, 0 and 0 is 4:4:4, or 4:0:0 when luma is the only component. A 10-bit 4:2:2
        // stream ends its text with ", 4:2:2 at 10 bits".
        const char* chroma = d->log2_chroma_w == 1 ? (d->log2_chroma_h == 1 ? "4:2:0" : "4:2:2")
                             : d->log2_chroma_w == 0 && d->log2_chroma_h == 0 ? (d->nb_components == 1 ? "4:0:0" : "4:4:4")
                                                                              : "other";
        text += std::string(", ") + chroma + " at " + std::to_string(d->comp[0].depth) + " bits";
    }
    return text;
}

// Inside the box (0: no box) with the aspect kept; even, as 4:2:0 needs.
void fitSize(int width, int height, int boxWidth, int boxHeight, bool shrinkOnly, int& outWidth, int& outHeight) {
    double scale = 1;
    if (boxWidth > 0 && boxHeight > 0) {
        // The tighter side decides, so both fit: 1920x1080 into 720x576 has ratios 0.375 and
        // 0.533, takes 0.375 and comes to 720x405, which the rounding below makes 720x404.
        scale = std::min(double(boxWidth) / width, double(boxHeight) / height);
        if (shrinkOnly && scale > 1) scale = 1;
    }
    // Clearing the lowest bit rounds down to even, also without a box: 853x481 becomes 852x480.
    // The floor of 2 keeps a very flat or narrow picture from scaling to nothing.
    outWidth = std::max(2, int(std::lround(width * scale)) & ~1);
    outHeight = std::max(2, int(std::lround(height * scale)) & ~1);
    if (boxWidth > 0 && outWidth > boxWidth) outWidth = boxWidth & ~1;
    if (boxHeight > 0 && outHeight > boxHeight) outHeight = boxHeight & ~1;
}

// The quarter turns clockwise a display matrix asks for (phones record
// upright pictures sideways and say so), as ffmpeg's autorotate reads it;
// 0 for anything but a whole quarter turn.
int quarterTurns(const AVStream* st) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers; a shorter block is treated as no rotation instead of
    // being read past its end.
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    // libavutil gives the angle counterclockwise, so it is negated to count clockwise. The next
    // step brings it into 0 to 359: 90 counterclockwise is -90, then 270, which returns 3. An
    // angle of 45 matches no turn and returns 0.
    double theta = -std::round(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    for (int turns = 1; turns < 4; ++turns)
        if (std::fabs(theta - 90 * turns) < 1) return turns;
    return 0;
}

// Returns 0 when the format has no name for the codec. planVideo reads that as "cannot be copied",
// planVideoTranscode as "cannot be the target".
uint32_t carriedFourcc(const FileFormatDesc& entry, AVCodecID id) {
    for (uint32_t code : videoCandidates(id)) {
        // "havc" is the start-code route of "GAVI" only.
        if (code == fourcc("havc") && entry.fourcc != fourcc("GAVI")) continue;
        if (carries(entry, true, code)) return code;
    }
    return 0;
}

// rate: the output's, which a profile may halve.
Error planVideoTranscode(const AVStream* st, const FileFormatDesc& entry, const ConvertOptions& convert,
                         const codecs::PlayerProfile* profile, AVRational& rate, StreamPlan& v) {
    const AVCodecParameters* par = st->codecpar;
    std::string want = convert.videoCodec;
    if (want.empty()) want = codecs::transcodedVideoCodec(entry.fourcc);
    v.route = Route::transcode;
    // Any wish but "mpeg4" means H.264 here. "copy" does not get this far, because planVideo
    // either takes the copy route for it or fails.
    v.target = want == "mpeg4" ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H264;
    if (v.target == AV_CODEC_ID_MPEG4) {
        // The format's own name first.
        for (uint32_t code : {fourcc("DIVX"), fourcc("Xvid")})
            if (carries(entry, true, code)) {
                v.fourcc = code;
                break;
            }
    } else {
        v.fourcc = carriedFourcc(entry, AV_CODEC_ID_H264);
    }
    if (!v.fourcc) {
        return Error(cannotCarry(entry, std::string(avcodec_get_name(v.target)) + " video"));
    }
    // fitSize divides by both sides, so a stream without a size has to stop here.
    if (par->width <= 0 || par->height <= 0) {
        return Error("the " + v.codecName + " stream has no picture size");
    }
    // Standalone players of the "DIVX" format take at most the default profile's largest picture.
    bool divx = entry.fourcc == fourcc("DIVX");
    // An asked size comes first, then the format's own limit, else 0 for no box. A profile
    // replaces the box further down unless a size was asked for, so the "DIVX" limit matters
    // mainly with --profile none.
    int boxWidth = convert.width ? convert.width : divx ? int(codecs::divxBox.width) : 0;
    int boxHeight = convert.height ? convert.height : divx ? int(codecs::divxBox.height) : 0;
    // A picture shown turned by a quarter is encoded turned: its sides swap.
    v.turns = quarterTurns(st);
    // One or three turns swap the sides: 1920x1080 turned once is fitted as 1080x1920. The box is
    // applied to the picture as shown, not as stored.
    bool swap = v.turns % 2 == 1;
    int shownWidth = swap ? par->height : par->width, shownHeight = swap ? par->width : par->height;
    if (profile) {
        std::string name(profile->name);
        int halvings = 0;
        // May lower the rate to what the profile plays and tells in how many halvings. A rate the
        // user gave is not changed silently: if it would need halving, that is an error.
        AVRational halved = avRational(codecs::profileRate(*profile, rateOf(rate), halvings));
        if (halvings > 0 && convert.fps.num > 0) {
            return Error("--fps " + rateText(rate) + " is above the " + name + " profile's " +
                         std::to_string(profile->fastest().rateNum) + " fps (--profile none takes it)");
        }
        // Keeps the rate the frames come at, while rate, a reference into planVideo, goes on as
        // the output's. With 60 fps halved once, inputRate is 60 and planVideo stores 30.
        if (halvings > 0) v.inputRate = rate;
        rate = halved;
        // Asked with the rate after halving, since the profile's largest picture depends on the
        // rate. Looking it up earlier would apply the limit of a rate the output does not have.
        codecs::Box box = codecs::profileBox(*profile, rateOf(rate), shownWidth, shownHeight);
        int profileWidth = box.width, profileHeight = box.height;
        // An asked size beyond the profile is refused instead of shrunk; only a size nobody asked
        // for is fitted to the box.
        if (convert.width && (convert.width > profileWidth || convert.height > profileHeight)) {
            return Error("--size " + std::to_string(convert.width) + "x" + std::to_string(convert.height) +
                         " is larger than the " + name + " profile's " + std::to_string(profileWidth) + "x" +
                         std::to_string(profileHeight) + " at " + rateText(rate) + " fps (--profile none takes it)");
        }
        if (!convert.width) {
            boxWidth = profileWidth;
            boxHeight = profileHeight;
        }
    }
    // Without --size the box is only a limit and small pictures keep their size. With --size it is
    // a target, and a smaller picture is enlarged to fill it with its aspect kept.
    fitSize(shownWidth, shownHeight, boxWidth, boxHeight, !convert.width, v.width, v.height);
    // planVideo has tested the input's size already, but enlarging to --size can exceed the limit
    // again.
    if (!pictureSizeTaken(v.width, v.height)) {
        return Error("--size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                     " is larger than AVI readers and the encoders take (" + pictureLimitText() + ")");
    }
    v.bitRate = convert.videoBitrate;
    // Tested before the default goes in, so that the message speaks only of a rate the user gave.
    if (profile && !codecs::declaredBitRateFits(*profile, v.bitRate)) {
        return Error("--video-bitrate " + std::to_string(v.bitRate / 1000) + "k is above the " +
                     std::string(profile->name) + " profile's " + std::to_string(profile->maxBitRate / 1000) +
                     "k (--profile none takes it)");
    }
    if (profile && v.bitRate <= 0) v.bitRate = codecs::profileDefaultBitRate(*profile);
    if (profile) {
        // The cap depends on the output's rate, so it comes after the halving. It lowers an asked
        // bit rate as well as the default one and records that in bitRateCapped; 0 or less means
        // no cap.
        int64_t cap = codecs::profileFrameShareCap(*profile, rateOf(rate));
        if (cap > 0 && v.bitRate > cap) {
            v.bitRate = cap;
            v.bitRateCapped = true;
        }
    }
    return {};
}

// Interlaced pictures (or any, with --deinterlace on) are deinterlaced for
// MPEG-4 Part 2, whose players show progressive pictures, and for a picture
// turned a quarter, which leaves no fields; H.264 keeps the fields.
void planFields(const AVStream* st, const std::vector<const AVPacket*>& leading, const ConvertOptions& convert,
                StreamPlan& v) {
    // Leaves before the probe, so fields and fieldHandling keep their initial values.
    if (convert.deinterlace == "off") return;
    bool on = convert.deinterlace == "on";
    // Probed with "on" too, so the plan records what was found even where the answer does not
    // change the handling.
    v.fields = probeFields(st, leading, convert.threads);
    if (!v.fields.interlaced && !on) return;
    // Fields survive only without an explicit "on", for H.264, and for a picture that is not
    // turned a quarter or more. The height is then cut to a multiple of 4, since each field has
    // half the lines and its chroma half of those: 486 becomes 484.
    bool keep = !on && v.target == AV_CODEC_ID_H264 && v.turns == 0;
    v.fieldHandling = keep ? FieldHandling::encodeFields : FieldHandling::deinterlace;
    // Each field's 4:2:0 chroma in whole lines.
    if (keep) v.height &= ~3;
}

// A copied H.264 stream on the "havc" route: its parameter sets from its
// configuration record, for the plug-in's calls.
Error h264ParameterSets(const uint8_t* extra, int extraSize, StreamPlan& v) {
    // The plug-in's adapter converts length-prefixed frames and puts the
    // parameter sets in front; start-code input goes in as it is.
    constexpr int prefix = codecs::H264Adapter::lengthPrefixBytes;
    // Starts at the accepted length, and only an avcC record changes it, so start-code input has
    // no prefix length to fail on.
    int lengthSize = prefix;
    // A missing pointer or a negative size becomes an empty span, so the parsers get no bad range.
    std::span<const uint8_t> config(extra, extra ? size_t(std::max(0, extraSize)) : 0);
    if (codecs::h264config::isAvcC(config)) {
        if (!codecs::h264config::parseAvcC(config, v.extraData, v.auxData, lengthSize)) {
            return Error("the H.264 stream's avcC record is damaged");
        }
        // The adapter reads prefixes of one fixed length; with any other, it would take the wrong
        // bytes for each unit's size.
        if (lengthSize != prefix) {
            return Error("the H.264 stream uses " + std::to_string(lengthSize) + "-byte length prefixes; the GAVI route takes " +
                         std::to_string(prefix) + " (use --format AVI)");
        }
    } else {
        // Unlike the avcC case this has no failure of its own. Either set may stay empty, and
        // planVideo sends nothing when both are.
        codecs::h264config::parseAnnexB(config, v.extraData, v.auxData);
    }
    // Applies to the sets from either form, so one oversized unit stops the plan whichever way it
    // was stored.
    constexpr int most = codecs::H264Adapter::maxParameterSetBytes;
    for (auto* unit : {&v.extraData, &v.auxData})
        if (unit->size() > size_t(most)) {
            return Error("an H.264 parameter set of " + std::to_string(unit->size()) + " bytes is longer than the " +
                         std::to_string(most) + " bytes the GAVI route takes (use --format AVI)");
        }
    return {};
}

// Needs v.inputIndex set to a valid stream. The steps build on each other: the reasons against a
// copy decide the route, the route settles size, rate and header data, and only then is the
// plug-in's record filled.
Error planVideo(AVFormatContext* input, const std::vector<double>& times, const std::vector<const AVPacket*>& leading,
                const FileFormatDesc& entry, const ConvertOptions& convert, const codecs::PlayerProfile* profile,
                StreamPlan& v, VideoParams& params) {
    const AVStream* st = input->streams[v.inputIndex];
    const AVCodecParameters* par = st->codecpar;
    v.codec = par->codec_id;
    v.codecName = codecName(par->codec_id);
    uint32_t copyFourcc = carriedFourcc(entry, par->codec_id);
    bool resize = convert.width > 0;
    // Checked before anything is decoded: a declared size is memory the
    // decoder would take for every picture.
    if (!pictureSizeTaken(par->width, par->height)) {
        return Error("the " + v.codecName + " stream's pictures are " + std::to_string(par->width) + "x" +
                     std::to_string(par->height) + ", larger than AVI readers and the encoders take (" +
                     pictureLimitText() + ")");
    }
    // An explicit copy is never turned into a transcode: what stands in its way is an error here.
    // The softer reasons found below become warnings for it.
    if (convert.videoCodec == "copy") {
        if (!copyFourcc) {
            return Error(cannotCarry(entry, v.codecName + " video"));
        }
        if (resize) {
            return Error("--size scales the picture, which a copied stream cannot (leave out --video-codec copy)");
        }
    }
    // What players of the format cannot decode is transcoded unless a copy is asked for.
    std::string hard = v.codec == AV_CODEC_ID_H264 && entry.fourcc != fourcc("DIVX") ? h264HardToDecode(par) : "";
    // Chosen before the profile is consulted, because whether a stream breaks the profile depends
    // on its rate. The breaks are looked for only where a copy is possible at all.
    AVRational rate = nominalRate(st, times, convert);
    std::string breaks = profile && copyFourcc ? joinedBreaks(videoBreaks(*profile, st, rate, leading)) : "";
    // Without a wish, all the conditions have to hold for a copy. A 10-bit H.264 stream for "AVI "
    // is therefore transcoded by default; with --video-codec copy it is copied, and hardToDecode
    // carries the warning.
    bool copy = convert.videoCodec == "copy" ||
                (convert.videoCodec.empty() && copyFourcc && !resize && hard.empty() && breaks.empty());
    if (copy) v.hardToDecode = hard;
    if (copy) v.breaksProfile = breaks;
    if (!copy) {
        // May change rate as well as v, so rate is stored in v.rate only afterwards. planFields
        // has to follow, as it reads the target and the turns and may trim the height.
        if (Error e = planVideoTranscode(st, entry, convert, profile, rate, v)) return e;
        planFields(st, leading, convert, v);
    }
    if (copy) {
        v.fourcc = copyFourcc;
        // A copy cannot turn its pictures, so the turns are only recorded and the coded size is
        // kept.
        v.turns = quarterTurns(st);
    }
    // The codec's header data goes by one of several ways: through the plug-in's extra-data call
    // for "havc" and FFV1, or by preparing the packets for other H.264 names and for MPEG-4.
    // MPEG-4 and FFV1 streams without such data need neither.
    const uint8_t* extra = par->extradata;
    int extraSize = par->extradata_size;
    if (!copy) {
        // The encoder's parameter sets are known once it is open.
        v.sendExtraData = v.fourcc == fourcc("havc");
    } else if (v.codec == AV_CODEC_ID_H264 && v.fourcc == fourcc("havc")) {
        if (Error e = h264ParameterSets(extra, extraSize, v)) return e;
        v.sendExtraData = !v.extraData.empty() || !v.auxData.empty();
    } else if (v.codec == AV_CODEC_ID_H264) {
        v.preparation = Preparation::annexB;
    } else if (v.codec == AV_CODEC_ID_MPEG4 && extra && extraSize > 0) {
        v.preparation = Preparation::dumpExtra;
    } else if (v.codec == AV_CODEC_ID_FFV1 && extra && extraSize > 0) {
        // The format block has an area for it, from 720x576 up.
        int capacity = records::ffv1ExtraDataRoom(int64_t(par->width) * par->height);
        // A capacity of 0 means the format block has no such area at this size, and only then does
        // the message explain when there is one.
        if (extraSize > capacity) {
            return Error("FFV1 private data of " + std::to_string(extraSize) + " bytes does not fit the " +
                         std::to_string(capacity) + "-byte area the AVI format block has at " +
                         std::to_string(par->width) + "x" + std::to_string(par->height) +
                         (capacity ? "" : " (the area exists above 720x576 pixels; or encode FFV1 with -level 1)"));
        }
        v.extraData.assign(extra, extra + extraSize);
        v.sendExtraData = true;
    }
    v.rate = rate;
    // Reads the rate, the route and the target, so it can run only after all three are settled for
    // either route.
    if (Error e = rateFits(v)) return e;
    v.frameRate = av_q2d(v.rate);
    if (copy) {
        v.width = par->width;
        v.height = par->height;
    }
    params.streamfourcc = v.fourcc;
    params.width = v.width;
    params.height = v.height;
    params.framerate = v.frameRate;
    int64_t bitRate = !copy && v.bitRate > 0 ? v.bitRate : par->bit_rate > 0 ? par->bit_rate : input->bit_rate;
    params.bitrate = clampInt32(bitRate);
    params.maxBitrate = clampInt32(bitRate);
    return {};
}

Error planAudioTranscode(const AVCodecParameters* par, const FileFormatDesc& entry, const ConvertOptions& convert,
                         StreamPlan& a, AudioParams& params) {
    std::string want = convert.audioCodec;
    if (want.empty()) want = codecs::transcodesToAc3(entry.fourcc) ? "ac3" : "mp3";
    a.route = Route::transcode;
    // Any wish other than "ac3" or "pcm" gives MP3. The fourcc below repeats the same choice, so
    // the two lines have to change together.
    a.target = want == "ac3" ? AV_CODEC_ID_AC3 : want == "pcm" ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_MP3;
    a.fourcc = want == "ac3" ? fourcc("AC3 ") : want == "pcm" ? fourcc("PCM ") : fourcc("MP3 ");
    if (!carries(entry, false, a.fourcc)) {
        return Error(cannotCarry(entry, std::string(avcodec_get_name(a.target)) + " audio"));
    }
    int channels = par->ch_layout.nb_channels;
    // Both values are needed to set up the encoder, and a missing one cannot be made up from the
    // rest of the stream.
    if (channels <= 0 || par->sample_rate <= 0) {
        return Error("the " + a.codecName + " stream has no sample rate or channel count");
    }
    int maxChannels = a.target == AV_CODEC_ID_MP3   ? codecs::mp3MaxChannels
                      : a.target == AV_CODEC_ID_AC3 ? codecs::ac3MaxChannels
                                                    : codecs::pcmMaxChannels;
    // Channels beyond the target's limit are mixed down, never added: a mono source stays mono.
    a.channels = std::min(channels, maxChannels);
    // PCM keeps the source's rate as it is; the other two encoders take only certain rates, so
    // theirs may differ from the input's.
    a.sampleRate = a.target == AV_CODEC_ID_PCM_S16LE ? par->sample_rate : codecs::encoderSampleRate(par->sample_rate);
    // Without an asked rate, PCM gets its exact one: 48000 Hz in stereo is 48000 * 2 * 16 =
    // 1536000 bits a second. AC-3 has a higher default for more than two channels.
    a.bitRate = convert.audioBitrate > 0                    ? convert.audioBitrate
                : a.target == AV_CODEC_ID_PCM_S16LE         ? int64_t(a.sampleRate) * a.channels * 16
                : a.target == AV_CODEC_ID_AC3 && a.channels > 2 ? codecs::ac3SurroundBitRate
                                                            : codecs::defaultAudioBitRate;
    // Two bytes a sample for each channel, so 4 bytes for stereo.
    if (a.target == AV_CODEC_ID_PCM_S16LE) a.blockAlign = 2 * a.channels;
    params.streamfourcc = a.fourcc;
    params.samplerate = a.sampleRate;
    params.channel = a.channels;
    params.bitrate = clampInt32(a.bitRate);
    params.bitsPerSample = 16;
    return {};
}

void setLanguage(const AVStream* st, AudioParams& params) {
    // Keys match without regard to case. Without a language tag the record's field is left as it
    // was made.
    if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0)) {
        std::u16string wide = common::utf8ToUtf16(lang->value);
        size_t n = wide.size() < 3097 ? wide.size() : 3097;
        std::memcpy(params.language, wide.data(), n * sizeof(char16_t));
    }
}

Error planAudio(AVFormatContext* input, const std::vector<const AVPacket*>& leading, const FileFormatDesc& entry,
                const ConvertOptions& convert, const codecs::PlayerProfile* profile, StreamPlan& a,
                AudioParams& params) {
    const AVStream* st = input->streams[a.inputIndex];
    const AVCodecParameters* par = st->codecpar;
    a.codec = par->codec_id;
    a.codecName = codecName(par->codec_id);
    // Relies on a.fourcc being 0 on entry, as it is not cleared here: 0 afterwards means that the
    // format cannot carry the codec.
    for (uint32_t code : audioCandidates(par->codec_id))
        if (carries(entry, false, code)) {
            a.fourcc = code;
            break;
        }
    if (!a.fourcc && convert.audioCodec == "copy") {
        return Error(cannotCarry(entry, a.codecName + " audio"));
    }
    // Under a profile, what its players cannot play is re-encoded unless a copy is asked for.
    std::string breaks = profile && a.fourcc ? joinedBreaks(audioBreaks(st, leading)) : "";
    // Re-encodes when there is no name to copy under, when a codec was asked for, or when the
    // profile's players cannot play the stream and no wish was given. Asking for "mp3" re-encodes
    // even an MP3 input; only "copy" or no wish keeps the packets.
    if (!a.fourcc || (!convert.audioCodec.empty() && convert.audioCodec != "copy") ||
        (convert.audioCodec.empty() && !breaks.empty())) {
        if (Error e = planAudioTranscode(par, entry, convert, a, params)) return e;
        // Recorded even if the user asked for this codec, so that a departure from the profile can
        // still be told.
        if (profile && a.target != AV_CODEC_ID_MP3)
            a.breaksProfile = std::string(avcodec_get_name(a.target)) + " audio, not MP3";
        setLanguage(st, params);
        return {};
    }
    a.breaksProfile = breaks;
    int channels = par->ch_layout.nb_channels;
    if (channels <= 0 || par->sample_rate <= 0) {
        return Error("the " + a.codecName + " stream has no sample rate or channel count");
    }
    // Stays 16 for MP3 and AC-3, the same value a transcode declares.
    int bits = 16;
    if (a.fourcc == fourcc("PCM ")) {
        bits = av_get_bits_per_sample(par->codec_id);
        // 8-bit stereo gives blocks of 2 bytes, 16-bit stereo 4. CopiedAudio divides packet sizes
        // by this to count samples.
        a.blockAlign = bits / 8 * channels;
    } else if (a.fourcc == fourcc("APCM")) {
        bits = 4;
        // The block the writer declares for the rate and channel count (it
        // takes the count as a 16-bit field).
        int block = int(records::imaAdpcmBlock(uint16_t(channels), par->sample_rate).nBlockAlign);
        // The header would describe a stream cut into other blocks wrongly, and a copy cannot cut
        // it anew, so it is refused.
        if (par->block_align != block) {
            return Error("IMA ADPCM in blocks of " + std::to_string(par->block_align) + " bytes: at " +
                         std::to_string(par->sample_rate) + " Hz with " + std::to_string(channels) +
                         " channels the AVI format block declares " + std::to_string(block) + "-byte blocks");
        }
        a.blockAlign = block;
    }
    a.sampleRate = par->sample_rate;
    a.channels = channels;
    params.streamfourcc = a.fourcc;
    params.samplerate = par->sample_rate;
    params.channel = channels;
    // A stream that does not tell its bit rate is declared with 0.
    params.bitrate = clampInt32(par->bit_rate);
    params.bitsPerSample = bits;
    setLanguage(st, params);
    return {};
}

}  // namespace

std::string carriedCodecs(const FileFormatDesc& entry) {
    std::string video = listText(entry.videoCodecs);
    // These are the names writerForm accepts; the format's own list does not contain them.
    if (entry.fourcc == fourcc("AVI ")) video += ", 'MJPG', 'FFV1'";
    return "audio " + listText(entry.audioCodecs) + "; video " + video;
}

namespace {

std::string streamKind(const AVStream* st) {
    // Tested before the media type, which for cover art would say "video".
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return "cover art";
    const char* kind = av_get_media_type_string(st->codecpar->codec_type);
    return kind ? kind : "unknown";
}

// Why input stream i is left out of the output, and how to pick it.
Plan::Left notWrittenReason(const AVFormatContext* input, unsigned i, const StreamChoice& choice) {
    const AVStream* st = input->streams[i];
    // Builds a start such as "stream 2 (audio, eng, aac): ", to which each case adds its reason
    // and, where one exists, the option that picks the stream. The tag "und", for an undetermined
    // language, is left out as it tells nothing.
    std::string what = "stream " + std::to_string(i) + " (" + streamKind(st);
    if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
        if (std::strcmp(lang->value, "und") != 0) what += std::string(", ") + lang->value;
    what += std::string(", ") + avcodec_get_name(st->codecpar->codec_id) + "): ";
    AVMediaType type = st->codecpar->codec_type;
    std::string n = std::to_string(i);
    int index = int(i);
    // Has to come before the test for video, as cover art passes that one too and would be given
    // the wrong reason.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return {index, "cover-art", what + "a picture, not a video (--video " + n + " writes it as one)"};
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
        const char* kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
        // Tells a kind the user switched off from a stream that merely lost to another of its
        // kind.
        if ((type == AVMEDIA_TYPE_VIDEO ? choice.video : choice.audio) == -1)
            return {index, "left-out", what + "--" + kind + " none leaves out the " + kind + "; --" + kind + " " + n + " writes it"};
        return {index, "one-stream-a-kind", what + "the format carries one " + kind + " stream; --" + kind + " " + n + " writes it instead"};
    }
    if (type == AVMEDIA_TYPE_SUBTITLE) return {index, "subtitles", what + "mxmux writes no subtitles into AVI"};
    return {index, "not-video-or-audio", what + "AVI carries video and audio only"};
}

}  // namespace

// Expects a fresh plan: profile, param and notWritten are set anew, but the planners do not clear
// all of the two stream plans first. frameTimes is indexed by input stream number.
Error makePlan(AVFormatContext* input, const std::vector<std::vector<double>>& frameTimes,
               const std::vector<const AVPacket*>& leadingPackets, const FileFormatDesc& entry,
               const StreamChoice& choice, const ConvertOptions& convert, Plan& plan) {
    // "DIVX" files are made for players of a profile, the default one unless told.
    plan.profile = nullptr;
    // For "DIVX" no wish means the default profile, and "none" means no profile. For other formats
    // a named profile is an error, while "none" is accepted, as it asks for nothing.
    if (entry.fourcc == fourcc("DIVX") && convert.profile != "none")
        plan.profile = codecs::findPlayerProfile(convert.profile.empty() ? codecs::defaultPlayerProfile : convert.profile);
    else if (!convert.profile.empty() && convert.profile != "none")
        return Error("--profile " + convert.profile + " is for the 'DIVX' format (standalone players)");
    plan.param = hostkit::newEncParam(entry.fourcc);
    EncParam& p = *plan.param;
    // Both choices are checked before either stream is planned, so a wrong audio number is told
    // before any work on the video.
    if (Error e = pickStream(input, AVMEDIA_TYPE_VIDEO, choice.video, plan.video.inputIndex)) return e;
    if (Error e = pickStream(input, AVMEDIA_TYPE_AUDIO, choice.audio, plan.audio.inputIndex)) return e;
    if (plan.video.inputIndex < 0 && plan.audio.inputIndex < 0)
        return Error("the input has no video or audio stream to write");
    if (plan.video.inputIndex >= 0) {
        // A stream with no entry in frameTimes gets this empty list, and its rate then rests on
        // the declared and average rates and the time base. Being static, it can be passed by
        // reference without copying the other list.
        static const std::vector<double> none;
        size_t i = size_t(plan.video.inputIndex);
        if (Error e = planVideo(input, i < frameTimes.size() ? frameTimes[i] : none, leadingPackets, entry, convert,
                                plan.profile, plan.video, p.video))
            return e;
        // Cleared only once the stream's half of the record is complete, so a stream is never
        // marked present with its values missing.
        p.noVideo = 0;
    }
    if (plan.audio.inputIndex >= 0) {
        if (Error e = planAudio(input, leadingPackets, entry, convert, plan.profile, plan.audio, p.audio)) return e;
        p.noAudio = 0;
    }
    plan.notWritten.clear();
    // An index of -1 equals no stream number, so when a kind is left out all its streams are
    // listed here with their reasons.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (int(i) != plan.video.inputIndex && int(i) != plan.audio.inputIndex)
            plan.notWritten.push_back(notWrittenReason(input, i, choice));
    return {};
}

}  // namespace mxmux
