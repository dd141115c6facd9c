/*
 * Holds a stream against a standalone player's profile and puts into words what breaks it. The
 * video and audio checks each gather one phrase per broken limit, from the stream's codec
 * parameters and from the packets read ahead; an empty list means that nothing was found. Packets
 * of other streams are passed over, and what comes after the given ones is not seen. A last helper
 * joins the phrases into one text.
 */
#include "Profile.h"

#include <algorithm>
#include <cstdio>
#include <span>

extern "C" {
#include <libavutil/rational.h>
}

namespace mxmux {
namespace {

using codecs::PlayerProfile;

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Takes bits and counts 1000 to the kilobit, rounded to a whole number: 128000 gives "128".
std::string kbit(double bits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", bits / 1000);
    return text;
}

std::string fpsText(AVRational r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", av_q2d(r));
    return text;
}

// A view, not a copy: it holds only while the packet keeps its data.
std::span<const uint8_t> bytesOf(const AVPacket* p) { return {p->data, size_t(p->size)}; }

}  // namespace

// Brings the fraction to lowest terms with both parts within AVRational's int range: 50/2 becomes
// 25/1.
AVRational avRational(codecs::Rate r) {
    AVRational q{0, 1};
    av_reduce(&q.num, &q.den, r.num, r.den, INT32_MAX);
    return q;
}

std::vector<std::string> videoBreaks(const PlayerProfile& profile, const AVStream* st, AVRational rate,
                                     const std::vector<const AVPacket*>& leading) {
    std::vector<std::string> breaks;
    const AVCodecParameters* par = st->codecpar;
    std::string limits = std::string(" (the profile's ") + sizeText(int(profile.maxWidth()), int(profile.maxHeight())) +
                         " at up to " + std::to_string(profile.fastest().rateNum) + " fps)";
    if (!codecs::pictureFit(profile, uint32_t(par->width), uint32_t(par->height), rateOf(rate)).fits())
        breaks.push_back(sizeText(par->width, par->height) + " pictures at " + fpsText(rate) + " fps" + limits);

    // The extradata goes in ahead of the packets. Tools are OR-ed over the layers found, so one
    // that a single layer uses is reported even if a later layer drops it.
    codecs::VideoScan scan(profile);
    if (par->extradata && par->extradata_size > 0) scan.header({par->extradata, size_t(par->extradata_size)});
    // The tools of every layer header the stream brings.
    codecs::LayerTools tools;
    if (scan.layer()) tools |= codecs::layerTools(*scan.layer());
    for (const AVPacket* p : leading) {
        if (p->stream_index != st->index || !p->data) continue;
        // Widened before the multiplication, as a large packet's size in bits could overflow int.
        if (const auto* vol = scan.frame(uint64_t(p->size) * 8, bytesOf(p))) tools |= codecs::layerTools(*vol);
    }
    scan.finish();
    if (tools.quarterPel) breaks.push_back("quarter-pel motion compensation");
    if (tools.gmc) breaks.push_back("global motion compensation");
    if (tools.staticSprite) breaks.push_back("static sprites");
    if (tools.mpegQuant) breaks.push_back("MPEG quantisation matrices");
    if (tools.interlaced) breaks.push_back("interlaced coding");
    // A run of exactly the allowed length passes.
    if (scan.longestRun() > profile.maxConsecutiveBFrames)
        breaks.push_back("runs of " + std::to_string(scan.longestRun()) + " B-frames (the profile allows " +
                         std::to_string(profile.maxConsecutiveBFrames) + ")");
    if (scan.unpackedB()) breaks.push_back("B-frames not in a packed bitstream");

    // The bit rate: declared, and measured over the frames read ahead, held
    // to the profile as mxmux inspect --check holds a file.
    const std::vector<uint64_t>& frameBits = scan.frameBits();
    codecs::VideoRates rates = codecs::videoRates(profile, frameBits, rateOf(rate));
    double fps = av_q2d(rate);
    // The measured average is reported only when the declared rate passes, and only over about a
    // second of frames or more: 25 at 25 fps, 23 at 23.976. With an unknown rate (0) it is left
    // out.
    if (!codecs::declaredBitRateFits(profile, par->bit_rate))
        breaks.push_back("a declared bit rate of " + kbit(double(par->bit_rate)) + " kbit/s (the profile's most is " +
                         kbit(profile.maxBitRate) + ")");
    else if (fps > 0 && frameBits.size() >= size_t(std::max(1.0, fps)) && !rates.averageFits)
        breaks.push_back("a bit rate of " + kbit(rates.average) + " kbit/s over its first " +
                         std::to_string(frameBits.size()) + " frames (the profile's most is " +
                         kbit(profile.maxBitRate) + ")");
    // Judged apart from the average, so a stream can be listed for both.
    if (!rates.peakFits)
        breaks.push_back(kbit(double(rates.peak)) + " kbit in its fullest second, from frame " +
                         std::to_string(rates.peakStart) + " (the profile's most is " +
                         kbit(profile.maxBitsInOneSecond) + ")");
    if (rates.underflow)
        breaks.push_back("frames larger than the profile's decoder buffer holds (from frame " +
                         std::to_string(*rates.underflow) + ")");
    return breaks;
}

std::vector<std::string> audioBreaks(const AVStream* st, const std::vector<const AVPacket*>& leading) {
    std::vector<std::string> breaks;
    const AVCodecParameters* par = st->codecpar;
    // The checks below read MP3 frame headers, so another codec is the one break reported.
    if (par->codec_id != AV_CODEC_ID_MP3) {
        breaks.push_back(std::string(avcodec_get_name(par->codec_id)) + " audio, not MP3");
        return breaks;
    }
    // Clamped at 0, since a negative count would turn into a huge unsigned one; the text still
    // shows the original value.
    if (!codecs::playerChannelsFit(uint32_t(std::max(0, par->ch_layout.nb_channels))))
        breaks.push_back(std::to_string(par->ch_layout.nb_channels) + " channels");
    if (!codecs::playerSampleRateFits(uint32_t(std::max(0, par->sample_rate))))
        breaks.push_back("a sample rate of " + std::to_string(par->sample_rate) + " Hz");
    codecs::Mp3Scan scan;
    for (const AVPacket* p : leading) {
        // An MPEG audio frame header takes 4 bytes, so shorter packets cannot hold one.
        if (p->stream_index != st->index || !p->data || p->size < 4) continue;
        if (std::optional<codecs::MpegAudioHeader> h = codecs::readMpegAudioHeader(bytesOf(p))) scan.frame(*h, bytesOf(p));
    }
    // Tested first because free-format headers state no bit rate, which leaves no range to print.
    if (scan.freeFormat())
        breaks.push_back("free-format MP3");
    else if (scan.varies())
        breaks.push_back("a variable bit rate (" + std::to_string(scan.lowest() / 1000) + " to " +
                         std::to_string(scan.highest() / 1000) + " kbit/s)");
    return breaks;
}

// Puts "; " between items only: "5 channels" and "free-format MP3" give "5 channels; free-format
// MP3", and an empty list gives an empty text.
std::string joinedBreaks(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

}  // namespace mxmux
