#include "Profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "codecs/Mpeg4Headers.h"
#include "codecs/MpegAudio.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace mxmux {
namespace {

using codecs::PlayerProfile;
namespace mpeg4 = codecs::mpeg4;

// rate <= num / den, without rounding.
bool atMost(AVRational rate, uint32_t num, uint32_t den) {
    return int64_t(rate.num) * den <= int64_t(num) * rate.den;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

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

std::span<const uint8_t> bytesOf(const AVPacket* p) { return {p->data, size_t(p->size)}; }

}  // namespace

AVRational profileRate(const PlayerProfile& profile, AVRational rate, int& halvings) {
    halvings = 0;
    codecs::SizeAtRate fastest = profile.fastest();
    while (rate.num > 0 && rate.den > 0 && !atMost(rate, fastest.rateNum, fastest.rateDen) && halvings < 16) {
        av_reduce(&rate.num, &rate.den, rate.num, int64_t(rate.den) * 2, INT32_MAX);
        ++halvings;
    }
    return rate;
}

void profileBox(const PlayerProfile& profile, AVRational rate, int width, int height, int& boxWidth, int& boxHeight) {
    boxWidth = boxHeight = 0;
    double best = -1;
    for (const codecs::SizeAtRate& s : profile.sizesAtRate()) {
        if (!atMost(rate, s.rateNum, s.rateDen)) continue;
        double scale = std::min(double(s.width) / width, double(s.height) / height);
        if (scale > best) {
            best = scale;
            boxWidth = int(s.width);
            boxHeight = int(s.height);
        }
    }
}

bool profileTakes(const PlayerProfile& profile, int width, int height, AVRational rate) {
    bool fits = false;
    for (const codecs::SizeAtRate& s : profile.sizesAtRate())
        fits |= width <= int(s.width) && height <= int(s.height) && atMost(rate, s.rateNum, s.rateDen);
    uint64_t mb = codecs::macroblocks(uint32_t(width), uint32_t(height));
    return fits && mb <= profile.macroblocksPerFrame &&
           mb * uint64_t(rate.num) <= uint64_t(profile.macroblocksPerSecond) * uint64_t(rate.den);
}

int64_t profileDefaultBitRate(const PlayerProfile& profile) { return int64_t(profile.maxBitRate) * 8 / 10; }

int64_t profileFrameShareCap(const PlayerProfile& profile, AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return 0;
    // Rounded down: the encoder refuses a frame's share above its buffer.
    return int64_t(profile.vbvBufferBits) * rate.num * 8 / (int64_t(rate.den) * 10);
}

std::vector<std::string> videoBreaks(const PlayerProfile& profile, const AVStream* st, AVRational rate,
                                     const std::vector<const AVPacket*>& leading) {
    std::vector<std::string> breaks;
    const AVCodecParameters* par = st->codecpar;
    std::string limits = std::string(" (the profile's ") + sizeText(int(profile.maxWidth()), int(profile.maxHeight())) +
                         " at up to " + std::to_string(profile.fastest().rateNum) + " fps)";
    if (!profileTakes(profile, par->width, par->height, rate))
        breaks.push_back(sizeText(par->width, par->height) + " pictures at " + fpsText(rate) + " fps" + limits);

    std::optional<mpeg4::VideoObjectLayer> vol;
    if (par->extradata && par->extradata_size > 0)
        vol = mpeg4::readFrameHeaders({par->extradata, size_t(par->extradata_size)}, nullptr).vol;
    std::vector<int64_t> frameBits;
    uint32_t run = 0, longestRun = 0;
    bool sawB = false, packed = false;
    for (const AVPacket* p : leading) {
        if (p->stream_index != st->index || !p->data) continue;
        frameBits.push_back(int64_t(p->size) * 8);
        mpeg4::FrameHeaders h = mpeg4::readFrameHeaders(bytesOf(p), vol ? &*vol : nullptr);
        if (h.vol) vol = h.vol;
        packed |= h.packedUserData;
        size_t coded = 0;
        for (const mpeg4::Vop& vop : h.vops) {
            if (!vop.coded) continue;
            ++coded;
            if (vop.type == mpeg4::VopType::B) {
                sawB = true;
                if (coded > 1) packed = true;
                longestRun = std::max(longestRun, ++run);
            } else {
                run = 0;
            }
        }
    }
    if (vol) {
        if (vol->quarterSample) breaks.push_back("quarter-pel motion compensation");
        if (vol->sprite == mpeg4::Sprite::gmc) breaks.push_back("global motion compensation");
        if (vol->sprite == mpeg4::Sprite::staticSprite) breaks.push_back("static sprites");
        if (vol->mpegQuant) breaks.push_back("MPEG quantisation matrices");
        if (vol->interlaced) breaks.push_back("interlaced coding");
    }
    if (longestRun > profile.maxConsecutiveBFrames)
        breaks.push_back("runs of " + std::to_string(longestRun) + " B-frames (the profile allows " +
                         std::to_string(profile.maxConsecutiveBFrames) + ")");
    if (sawB && !packed) breaks.push_back("B-frames not in a packed bitstream");

    // The bit rate: declared, and measured over the frames read ahead, held
    // to the profile's decoder buffer as mxmux inspect --check models it.
    double fps = av_q2d(rate);
    if (par->bit_rate > int64_t(profile.maxBitRate))
        breaks.push_back("a declared bit rate of " + kbit(double(par->bit_rate)) + " kbit/s (the profile's most is " +
                         kbit(profile.maxBitRate) + ")");
    else if (fps > 0 && frameBits.size() >= size_t(std::max(1.0, fps))) {
        int64_t total = 0;
        for (int64_t b : frameBits) total += b;
        double average = double(total) * fps / double(frameBits.size());
        if (average > profile.maxBitRate)
            breaks.push_back("a bit rate of " + kbit(average) + " kbit/s over its first " +
                             std::to_string(frameBits.size()) + " frames (the profile's most is " +
                             kbit(profile.maxBitRate) + ")");
    }
    if (fps > 0) {
        double buffer = profile.vbvBufferBits, fullness = buffer;
        for (size_t i = 0; i < frameBits.size(); ++i) {
            if (i > 0) fullness = std::min(buffer, fullness + profile.maxBitRate / fps);
            if (double(frameBits[i]) > fullness) {
                breaks.push_back("frames larger than the profile's decoder buffer holds (from frame " +
                                 std::to_string(i) + ")");
                break;
            }
            fullness -= double(frameBits[i]);
        }
    }
    return breaks;
}

std::vector<std::string> audioBreaks(const AVStream* st, const std::vector<const AVPacket*>& leading) {
    std::vector<std::string> breaks;
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id != AV_CODEC_ID_MP3) {
        breaks.push_back(std::string(avcodec_get_name(par->codec_id)) + " audio, not MP3");
        return breaks;
    }
    if (par->ch_layout.nb_channels > 2) breaks.push_back(std::to_string(par->ch_layout.nb_channels) + " channels");
    if (par->sample_rate != 32000 && par->sample_rate != 44100 && par->sample_rate != 48000)
        breaks.push_back("a sample rate of " + std::to_string(par->sample_rate) + " Hz");
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (const AVPacket* p : leading) {
        if (p->stream_index != st->index || !p->data || p->size < 4) continue;
        std::optional<codecs::MpegAudioHeader> h = codecs::readMpegAudioHeader(bytesOf(p));
        if (!h) continue;
        // An encoder's info frame (Xing, Info) carries no sound and is no sign of the rate.
        std::span<const uint8_t> head = bytesOf(p).first(std::min<size_t>(size_t(p->size), 64));
        bool info = false;
        for (size_t k = 0; k + 4 <= head.size(); ++k)
            info |= !std::memcmp(&head[k], "Xing", 4) || !std::memcmp(&head[k], "Info", 4);
        if (info) continue;
        if (h->bitRate == 0) {
            breaks.push_back("free-format MP3");
            return breaks;
        }
        lowest = std::min(lowest, h->bitRate);
        highest = std::max(highest, h->bitRate);
    }
    if (highest > lowest)
        breaks.push_back("a variable bit rate (" + std::to_string(lowest / 1000) + " to " +
                         std::to_string(highest / 1000) + " kbit/s)");
    return breaks;
}

std::string joinedBreaks(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

}  // namespace mxmux
