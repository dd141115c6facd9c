/*
 * Measures video and MP3 streams against a player profile's limits, and derives from those limits
 * the frame rate, picture box and bit rates for an encoder. The free functions keep no state,
 * while the two scans and the decoder buffer build theirs up frame by frame, so the order of calls
 * matters. VideoScan takes the codec header first, then each chunk, then finish(); its frameBits()
 * suit videoRates and bufferLevels. Those two run the same DecoderBuffer, but the first stops at
 * an underflow and the second carries on.
 */
#include "codecs/ProfileEngine.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace codecs {
namespace {

// rate <= num / den, without rounding.
bool atMost(Rate rate, uint32_t num, uint32_t den) { return rate.num * den <= int64_t(num) * rate.den; }

// Room for the rate control's swings: eight tenths of a limit.
constexpr int64_t withRoom(int64_t limit) { return limit * 8 / 10; }

// An encoder info frame's tag lies within a frame's first bytes.
constexpr size_t infoTagReach = 64;

}  // namespace

// Halves by doubling den, then reduces the fraction: 60000/1001 is above 30/1, becomes 60000/2002
// and then 30000/1001, which passes after one halving. A rate that is not positive comes back
// unchanged, and the loop gives up after 16 halvings.
Rate profileRate(const PlayerProfile& profile, Rate rate, int& halvings) {
    halvings = 0;
    SizeAtRate fastest = profile.fastest();
    while (rate.num > 0 && rate.den > 0 && !atMost(rate, fastest.rateNum, fastest.rateDen) && halvings < 16) {
        rate.den *= 2;
        int64_t g = std::gcd(rate.num, rate.den);
        rate.num /= g;
        rate.den /= g;
        ++halvings;
    }
    return rate;
}

Box profileBox(const PlayerProfile& profile, Rate rate, int width, int height) {
    Box box;
    double best = -1;
    for (const SizeAtRate& s : profile.sizesAtRate()) {
        if (!atMost(rate, s.rateNum, s.rateDen)) continue;
        double scale = std::min(double(s.width) / width, double(s.height) / height);
        // Strictly greater, so a tie keeps the size listed first: 1920x1080 at 25 fps scales by
        // 0.375 into both home-theater sizes and gets 720x480, while 1440x1080 gets 720x576 (0.5
        // against 0.444).
        if (scale > best) {
            best = scale;
            box = {int(s.width), int(s.height)};
        }
    }
    return box;
}

int64_t profileDefaultBitRate(const PlayerProfile& profile) { return withRoom(profile.maxBitRate); }

// One frame's share is bitRate * den / num, solved here for the bit rate. Home-theater at 1 fps
// gives 3145728 * 8 / 10 = 2516582, below the profile's default of 3883200.
int64_t profileFrameShareCap(const PlayerProfile& profile, Rate rate) {
    if (rate.num <= 0 || rate.den <= 0) return 0;
    // Rounded down: the encoder refuses a frame's share above its buffer.
    return withRoom(int64_t(profile.vbvBufferBits) * rate.num) / rate.den;
}

RateControl profileRateControl(const PlayerProfile& profile) {
    return {profile.maxBitRate, profile.vbvBufferBits, int64_t(profile.vbvBufferBits) * 9 / 10};
}

PictureFit pictureFit(const PlayerProfile& profile, uint32_t width, uint32_t height, Rate rate) {
    PictureFit fit;
    for (const SizeAtRate& s : profile.sizesAtRate()) {
        bool size = width <= s.width && height <= s.height;
        bool fast = atMost(rate, s.rateNum, s.rateDen);
        fit.size |= size;
        fit.rate |= fast;
        // Tested per size, because size and rate can each pass on a different entry: 720x576 at 30
        // fps sets both for home-theater, yet no single size takes it.
        fit.sizeAtRate |= size && fast;
    }
    fit.macroblocks = macroblocks(width, height);
    fit.macroblocksFit = fit.macroblocks <= profile.macroblocksPerFrame;
    // macroblocks x rate <= the limit, without rounding.
    fit.macroblockRateFits =
        fit.macroblocks * uint64_t(rate.num) <= uint64_t(profile.macroblocksPerSecond) * uint64_t(rate.den);
    return fit;
}

LayerTools layerTools(const mpeg4::VideoObjectLayer& vol) {
    LayerTools t;
    t.quarterPel = vol.quarterSample;
    t.gmc = vol.sprite == mpeg4::Sprite::gmc;
    t.staticSprite = vol.sprite == mpeg4::Sprite::staticSprite;
    t.mpegQuant = vol.mpegQuant;
    t.interlaced = vol.interlaced;
    return t;
}

bool declaredBitRateFits(const PlayerProfile& profile, int64_t bitRate) { return bitRate <= int64_t(profile.maxBitRate); }

// The result replaces vol_ even when it holds no layer, so this belongs before the first frame.
void VideoScan::header(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) vol_ = mpeg4::readFrameHeaders(bytes, nullptr).vol;
}

const mpeg4::VideoObjectLayer* VideoScan::frame(uint64_t bits, std::span<const uint8_t> bytes) {
    uint64_t index = bits_.size();
    // Counted even when the bytes are unread, so that indexes into bits_ stay chunk numbers.
    bits_.push_back(bits);
    if (bytes.empty()) return nullptr;
    mpeg4::FrameHeaders h = mpeg4::readFrameHeaders(bytes, vol_ ? &*vol_ : nullptr);
    if (h.vol) vol_ = h.vol;
    packed_ |= h.packedUserData;
    size_t coded = 0;
    for (const mpeg4::Vop& vop : h.vops) {
        sawVop_ = true;
        // A placeholder neither extends a run nor ends one.
        if (!vop.coded) continue;
        ++coded;
        if (vop.type == mpeg4::VopType::B) {
            if (!firstB_) firstB_ = index;
            // A B-frame after another picture in one chunk: packed.
            if (coded > 1) packed_ = true;
            // The start is noted only when the run was empty; later B-frames just lengthen it.
            if (run_++ == 0) runStart_ = index;
        } else {
            endRun();
        }
    }
    // Points into vol_, so a later layer overwrites what the caller sees.
    return h.vol ? &*vol_ : nullptr;
}

// Runs are judged only here, when a picture other than B or finish() ends them; without finish() a
// run at the stream's end is missed. An empty run changes nothing.
void VideoScan::endRun() {
    if (run_ > profile_.maxConsecutiveBFrames && !firstLongRun_) firstLongRun_ = Run{run_, runStart_};
    longestRun_ = std::max(longestRun_, run_);
    run_ = 0;
}

VideoRates videoRates(const PlayerProfile& profile, std::span<const uint64_t> bits, Rate rate) {
    VideoRates r;
    size_t n = bits.size();
    r.lowest = profile.vbvBufferBits;
    if (n == 0 || rate.num <= 0 || rate.den <= 0) return r;
    uint64_t total = 0;
    for (uint64_t b : bits) total += b;
    r.seconds = double(n) * double(rate.den) / double(rate.num);
    r.average = double(total) / r.seconds;
    r.averageFits = r.average <= profile.maxBitRate;

    // Frames decoded within one second of frame i: those with
    // (j - i) * den < num.
    uint64_t window = std::max<uint64_t>(1, uint64_t(rate.num + rate.den - 1) / uint64_t(rate.den));
    // At 30000/1001 the window is 31000 / 1001 = 30 frames: the 30th starts 29 * 1001 = 29029 <
    // 30000 after the first, a 31st would not. The sum slides, dropping the frame that leaves.
    uint64_t sum = 0;
    for (size_t j = 0; j < n; ++j) {
        sum += bits[j];
        if (j >= window) sum -= bits[j - window];
        if (sum > r.peak) {
            r.peak = sum;
            r.peakStart = j >= window ? j - window + 1 : 0;
        }
    }
    r.peakFits = r.peak <= profile.maxBitsInOneSecond;

    DecoderBuffer buffer(profile, rate);
    for (size_t i = 0; i < n; ++i) {
        if (!buffer.decode(bits[i])) {
            r.underflow = i;
            // decode() has already zeroed the level, so the fullness comes from before().
            r.fullnessAtUnderflow = buffer.before();
            r.lowest = 0;
            r.lowestAt = i;
            break;
        }
        if (buffer.level() < r.lowest) {
            r.lowest = buffer.level();
            r.lowestAt = i;
        }
    }
    return r;
}

// fill_ is the bits arriving in one frame interval: 4854000 / 25 = 194160 for home-theater at 25
// fps. level_ copies size_, which must stay declared ahead of it.
DecoderBuffer::DecoderBuffer(const PlayerProfile& profile, Rate rate)
    : size_(profile.vbvBufferBits),
      fill_(rate.num > 0 ? double(profile.maxBitRate) * double(rate.den) / double(rate.num) : 0),
      level_(size_) {}

bool DecoderBuffer::decode(uint64_t bits) {
    // Capped at the buffer's size: bits that find no room are not saved up for later frames.
    if (!first_) level_ = std::min(size_, level_ + fill_);
    first_ = false;
    before_ = level_;
    if (double(bits) > level_) {
        level_ = 0;
        return false;
    }
    level_ -= double(bits);
    return true;
}

std::vector<double> bufferLevels(const PlayerProfile& profile, std::span<const uint64_t> bits, Rate rate) {
    std::vector<double> levels;
    if (rate.num <= 0 || rate.den <= 0) return levels;
    levels.reserve(bits.size());
    DecoderBuffer buffer(profile, rate);
    for (uint64_t b : bits) {
        buffer.decode(b);
        levels.push_back(buffer.level());
    }
    return levels;
}

bool playerChannelsFit(uint32_t channels) { return channels <= playerMaxChannels; }

bool playerSampleRateFits(uint32_t sampleRate) {
    return std::find(std::begin(playerSampleRates), std::end(playerSampleRates), sampleRate) !=
           std::end(playerSampleRates);
}

void Mp3Scan::frame(const MpegAudioHeader& h, std::span<const uint8_t> bytes) {
    if (freeFormat_) return;
    std::span<const uint8_t> head = bytes.first(std::min(bytes.size(), infoTagReach));
    // Info frames are skipped before the rate is looked at, so they count neither as frames nor as
    // time.
    for (size_t k = 0; k + 4 <= head.size(); ++k)
        if (!std::memcmp(&head[k], "Xing", 4) || !std::memcmp(&head[k], "Info", 4)) return;
    if (h.bitRate == 0) {
        freeFormat_ = true;
        return;
    }
    if (frames_ == 0) {
        first_ = h;
    } else if (h.bitRate != first_.bitRate && !change_) {
        // frames_ is still the count before this frame, hence its start time: 100 frames of 1152
        // samples at 44100 Hz give 2.61 s.
        double seconds = double(frames_) * first_.samplesPerFrame / (first_.sampleRate ? first_.sampleRate : 1);
        change_ = Change{frames_, h.bitRate, seconds};
    }
    lowest_ = std::min(lowest_, h.bitRate);
    highest_ = std::max(highest_, h.bitRate);
    ++frames_;
}

}  // namespace codecs
