// The players' profiles applied: from plain facts of a stream (picture
// size, rate, the MPEG-4 Part 2 layer's coding tools, each frame's bits,
// MP3 frame headers, the audio's format) to what the encoder must keep to
// and what a stream breaks. mxmux's encoder settings, its copy check and
// inspect --check --profile all answer from here, so the three cannot
// drift apart; each side only words the findings its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/Mpeg4Headers.h"
#include "codecs/MpegAudio.h"
#include "codecs/PlayerProfiles.h"

namespace codecs {

// Frames a second, as num / den.
struct Rate {
    int64_t num = 0, den = 1;
};

// --- what the encoder keeps to ------------------------------------------------

// The rate a transcode runs at: the input's, halved until the profile's
// fastest rate takes it (59.94 -> 29.97, 50 -> 25, 120 -> 30). halvings
// counts the halvings.
Rate profileRate(const PlayerProfile& profile, Rate rate, int& halvings);

// The box a picture of width x height is scaled into at rate: of the
// profile's sizes that play at rate, the one that leaves it largest
// (0 x 0: none plays at rate).
struct Box {
    int width = 0, height = 0;
};
Box profileBox(const PlayerProfile& profile, Rate rate, int width, int height);

// The encoder's average bit rate when none is asked for: what leaves room
// under the profile's maximum for the rate control's swings.
int64_t profileDefaultBitRate(const PlayerProfile& profile);

// The most a bit rate may be at rate so that one frame's share, with the
// same room for swings, fits the profile's decoder buffer: at a low rate
// (1 fps) a second's bits are more than the buffer holds. 0: no rate.
int64_t profileFrameShareCap(const PlayerProfile& profile, Rate rate);

// The rate control the encoder runs under the decoder model: filled at
// most at maxRate into bufferBits, starting nine tenths full, as encoders
// for these players do.
struct RateControl {
    int64_t maxRate = 0, bufferBits = 0, initialBits = 0;
};
RateControl profileRateControl(const PlayerProfile& profile);

// --- what a stream breaks -----------------------------------------------------

// A picture against the profile's sizes at rate, and its macroblocks.
struct PictureFit {
    bool size = false;        // some size of the profile holds the picture
    bool rate = false;        // some size plays at the rate
    bool sizeAtRate = false;  // one size does both
    uint64_t macroblocks = 0;
    bool macroblocksFit = false, macroblockRateFits = false;
    bool fits() const { return sizeAtRate && macroblocksFit && macroblockRateFits; }
};
PictureFit pictureFit(const PlayerProfile& profile, uint32_t width, uint32_t height, Rate rate);

// The coding tools of a layer that the players lack.
struct LayerTools {
    bool quarterPel = false, gmc = false, staticSprite = false, mpegQuant = false, interlaced = false;
    LayerTools& operator|=(const LayerTools& o) {
        quarterPel |= o.quarterPel;
        gmc |= o.gmc;
        staticSprite |= o.staticSprite;
        mpegQuant |= o.mpegQuant;
        interlaced |= o.interlaced;
        return *this;
    }
};
LayerTools layerTools(const mpeg4::VideoObjectLayer& vol);

// A declared bit rate the profile's decoder buffer fills at; above it, the
// stream claims more than the players take.
bool declaredBitRateFits(const PlayerProfile& profile, int64_t bitRate);

// The frames of an MPEG-4 Part 2 stream in decode order: layers, B-frame
// runs and packing, and each frame's bits.
class VideoScan {
public:
    explicit VideoScan(const PlayerProfile& profile) : profile_(profile) {}

    // The stream's codec header (extradata), where a layer may stand.
    void header(std::span<const uint8_t> bytes);
    // One frame of bits bits (the whole chunk) whose first bytes are bytes
    // (empty: unread). The layer the frame brings, or null.
    const mpeg4::VideoObjectLayer* frame(uint64_t bits, std::span<const uint8_t> bytes);
    // After the last frame: ends the B-frame run in progress.
    void finish() { endRun(); }

    struct Run {
        uint64_t length = 0, start = 0;  // start: its first frame
    };
    const std::optional<mpeg4::VideoObjectLayer>& layer() const { return vol_; }
    const std::vector<uint64_t>& frameBits() const { return bits_; }
    bool sawPicture() const { return sawVop_; }
    // B-frames seen (the first one's frame) and whether the stream packs them.
    std::optional<uint64_t> firstB() const { return firstB_; }
    bool unpackedB() const { return firstB_ && !packed_; }
    // The first run longer than the profile allows, and the longest run.
    std::optional<Run> firstLongRun() const { return firstLongRun_; }
    uint64_t longestRun() const { return longestRun_; }

private:
    void endRun();

    const PlayerProfile& profile_;
    std::optional<mpeg4::VideoObjectLayer> vol_;
    std::vector<uint64_t> bits_;
    bool sawVop_ = false, packed_ = false;
    std::optional<uint64_t> firstB_;
    uint64_t run_ = 0, runStart_ = 0, longestRun_ = 0;
    std::optional<Run> firstLongRun_;
};

// The video's bits against the profile: the average, the fullest second
// (frames decoded within one second of a frame), and the decoder buffer,
// full when the first frame is decoded, filled at the profile's maximum
// rate while it has room, emptied by each frame's bits at its decode time.
// A frame that needs more than the buffer holds is an underflow: the player
// would wait for it and stall.
struct VideoRates {
    double seconds = 0, average = 0;
    uint64_t peak = 0, peakStart = 0;  // bits in the fullest second, from that frame
    std::optional<uint64_t> underflow;  // the frame
    double fullnessAtUnderflow = 0;
    double lowest = 0;  // the buffer's lowest fullness (0 after an underflow)
    uint64_t lowestAt = 0;  // the frame after whose decoding it is lowest (or the underflow's)
    bool averageFits = true, peakFits = true;
};
VideoRates videoRates(const PlayerProfile& profile, std::span<const uint64_t> frameBits, Rate rate);

// The decoder buffer of that model, a frame at a time: filled for the
// frame's interval (nothing before the first), then emptied by the frame.
// A frame it cannot hold is an underflow; the player waits for the rest,
// after which the buffer is empty.
class DecoderBuffer {
public:
    DecoderBuffer(const PlayerProfile& profile, Rate rate);
    // false: an underflow.
    bool decode(uint64_t bits);
    double before() const { return before_; }  // when the frame was decoded
    double level() const { return level_; }    // after it
    double size() const { return size_; }

private:
    double size_ = 0, fill_ = 0, level_ = 0, before_ = 0;
    bool first_ = true;
};

// The buffer's level after each frame, through the whole stream: the
// plot of what videoRates sums up (0 after each underflow).
std::vector<double> bufferLevels(const PlayerProfile& profile, std::span<const uint64_t> frameBits, Rate rate);

// The players play MP3 of at most 2 channels at MPEG-1's rates (32, 44.1
// or 48 kHz).
inline constexpr uint32_t playerMaxChannels = 2;
inline constexpr const auto& playerSampleRates = mpeg1SampleRates;
bool playerChannelsFit(uint32_t channels);
bool playerSampleRateFits(uint32_t sampleRate);

// The frames of an MP3 stream: its bit rate, constant or not.
class Mp3Scan {
public:
    // A frame's header and its first bytes (an encoder's info frame, Xing
    // or Info, carries no sound and is no sign of the rate).
    void frame(const MpegAudioHeader& h, std::span<const uint8_t> bytes);

    bool freeFormat() const { return freeFormat_; }
    uint64_t frames() const { return frames_; }  // with sound, before free format was met
    const MpegAudioHeader& first() const { return first_; }
    uint32_t lowest() const { return lowest_; }
    uint32_t highest() const { return highest_; }
    bool varies() const { return highest_ > lowest_; }
    // Where the rate first changes: the frame, and the rate it changes to.
    struct Change {
        uint64_t frame = 0;
        uint32_t to = 0;
        double seconds = 0;  // the frame's time
    };
    std::optional<Change> firstChange() const { return change_; }

private:
    bool freeFormat_ = false;
    uint64_t frames_ = 0;
    MpegAudioHeader first_;
    uint32_t lowest_ = UINT32_MAX, highest_ = 0;
    std::optional<Change> change_;
};

}  // namespace codecs
