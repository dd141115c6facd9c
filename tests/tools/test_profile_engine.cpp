// The players' profile engine, without libav: each row is run through the
// encoder's side (the rate, box and bit rate a transcode gets) and through
// the check's side (what a stream of those facts breaks), so that what the
// encoder makes is what the check passes, and the limits bite on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/Encoders.h"
#include "codecs/H264Config.h"
#include "codecs/ProfileEngine.h"
#include "records/WriterRules.h"
#include "tests/Mpeg4Streams.h"

namespace {

using namespace testing_support;
using codecs::PlayerProfile;
using codecs::Rate;

const PlayerProfile& profile(const char* name) { return *codecs::findPlayerProfile(name); }

// Inside the box with the aspect kept, even: as the plan fits a transcode.
codecs::Box fitted(int width, int height, codecs::Box box) {
    double scale = std::min(1.0, std::min(double(box.width) / width, double(box.height) / height));
    return {std::min(box.width & ~1, int(scale * width + 0.5) & ~1), std::min(box.height & ~1, int(scale * height + 0.5) & ~1)};
}

struct Row {
    const char* name;
    const char* profile;
    int width, height;
    Rate input;
    // The encoder's side.
    Rate encoded;
    int halvings;
    codecs::Box box;
    // The check's side, on the input as it is (a copy).
    bool inputFits;
};

const Row rows[] = {
    {"PAL on home-theater", "home-theater", 720, 576, {25, 1}, {25, 1}, 0, {720, 576}, true},
    {"NTSC on home-theater", "home-theater", 720, 480, {30000, 1001}, {30000, 1001}, 0, {720, 480}, true},
    {"576 lines at 29.97: the 480 box", "home-theater", 720, 576, {30000, 1001}, {30000, 1001}, 0, {720, 480}, false},
    {"59.94 halved", "home-theater", 1280, 720, {60000, 1001}, {30000, 1001}, 1, {720, 480}, false},
    {"50 halved to 25: the first box that leaves it largest", "portable", 1920, 1080, {50, 1}, {25, 1}, 1, {352, 240}, false},
    {"120 halved twice", "hdtv", 1280, 720, {120, 1}, {30, 1}, 2, {1280, 720}, false},
    {"handheld at 15", "handheld", 176, 144, {15, 1}, {15, 1}, 0, {176, 144}, true},
    {"handheld at 30 halved", "handheld", 320, 240, {30, 1}, {15, 1}, 1, {176, 144}, false},
    {"HD on hdtv", "hdtv", 1280, 720, {24000, 1001}, {24000, 1001}, 0, {1280, 720}, true},
    {"too wide for hdtv", "hdtv", 1920, 1080, {25, 1}, {25, 1}, 0, {1280, 720}, false},
};

TEST(ProfileEngine, EncoderSettingsAreWhatTheCheckPasses) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const PlayerProfile& p = profile(r.profile);
        int halvings = -1;
        Rate rate = codecs::profileRate(p, r.input, halvings);
        EXPECT_EQ(rate.num * r.encoded.den, r.encoded.num * rate.den);
        EXPECT_EQ(halvings, r.halvings);
        codecs::Box box = codecs::profileBox(p, rate, r.width, r.height);
        EXPECT_EQ(box.width, r.box.width);
        EXPECT_EQ(box.height, r.box.height);
        // What the encoder makes keeps to the profile; the input only where the row says so.
        codecs::Box out = fitted(r.width, r.height, box);
        EXPECT_TRUE(codecs::pictureFit(p, uint32_t(out.width), uint32_t(out.height), rate).fits())
            << out.width << "x" << out.height;
        EXPECT_EQ(codecs::pictureFit(p, uint32_t(r.width), uint32_t(r.height), r.input).fits(), r.inputFits);

        // The encoder's bit rate, at most a frame's share of the buffer,
        // as constant frames: the check finds nothing in their bits.
        int64_t bitRate = codecs::profileDefaultBitRate(p);
        int64_t cap = codecs::profileFrameShareCap(p, rate);
        if (cap > 0) bitRate = std::min(bitRate, cap);
        EXPECT_TRUE(codecs::declaredBitRateFits(p, bitRate));
        uint64_t frameBits = uint64_t(bitRate * rate.den / rate.num);
        std::vector<uint64_t> bits(size_t(rate.num / rate.den + 1) * 4, frameBits);
        codecs::VideoRates measured = codecs::videoRates(p, bits, rate);
        EXPECT_TRUE(measured.averageFits && measured.peakFits && !measured.underflow)
            << measured.average << " " << measured.peak;
        // Twice the most the profile's rate takes breaks all three.
        std::vector<uint64_t> heavy(bits.size(), uint64_t(2.5 * p.maxBitsInOneSecond * rate.den / rate.num));
        codecs::VideoRates over = codecs::videoRates(p, heavy, rate);
        EXPECT_FALSE(over.averageFits || over.peakFits || !over.underflow);
    }
}

// The buffer's lowest level and the frame it falls to it at: a large frame
// among small ones that the refill covers; an underflow is its own frame.
TEST(ProfileEngine, BufferLowestAndWhere) {
    const PlayerProfile& p = profile("home-theater");
    std::vector<uint64_t> bits(50, 100000);
    bits[10] = 2000000;
    codecs::VideoRates r = codecs::videoRates(p, bits, {25, 1});
    EXPECT_EQ(r.lowestAt, 10u);
    EXPECT_DOUBLE_EQ(r.lowest, double(p.vbvBufferBits) - 2000000);
    bits[20] = uint64_t(p.vbvBufferBits) + 1;
    r = codecs::videoRates(p, bits, {25, 1});
    ASSERT_TRUE(r.underflow);
    EXPECT_EQ(*r.underflow, 20u);
    EXPECT_EQ(r.lowestAt, 20u);
}

// The level series a page plots is the check's model: its lowest point is
// the check's lowest level, it reaches 0 at the check's underflow, and past
// it the buffer fills again from empty.
TEST(ProfileEngine, BufferLevelsAreTheChecksModel) {
    const PlayerProfile& p = profile("home-theater");
    Rate rate{25, 1};
    double fill = double(p.maxBitRate) / 25;
    // heavy leaves 1000 bits after the frames before it, so a second one cannot be held.
    uint64_t light = uint64_t(fill / 2), heavy = uint64_t(double(p.vbvBufferBits) - fill - double(light) - 1000);
    std::vector<uint64_t> bits{light, light, uint64_t(fill * 3), light, heavy, heavy, light, light};
    codecs::VideoRates r = codecs::videoRates(p, bits, rate);
    std::vector<double> levels = codecs::bufferLevels(p, bits, rate);
    ASSERT_EQ(levels.size(), bits.size());
    ASSERT_TRUE(r.underflow);
    EXPECT_EQ(*r.underflow, 5u);
    EXPECT_NEAR(levels[4], 1000, 1);
    EXPECT_DOUBLE_EQ(*std::min_element(levels.begin(), levels.begin() + 5), levels[4]);
    EXPECT_EQ(levels[5], 0);
    EXPECT_DOUBLE_EQ(levels[6], fill - double(light));
    // Before the underflow, the check's lowest and the series agree.
    std::vector<uint64_t> head(bits.begin(), bits.begin() + 5);
    EXPECT_DOUBLE_EQ(codecs::videoRates(p, head, rate).lowest, levels[4]);
    EXPECT_TRUE(codecs::bufferLevels(p, bits, {0, 1}).empty());
}

TEST(ProfileEngine, FrameShareCapAtLowRates) {
    const PlayerProfile& p = profile("home-theater");
    // One frame a second: the buffer's share, with room, below the default.
    EXPECT_EQ(codecs::profileFrameShareCap(p, {1, 1}), int64_t(p.vbvBufferBits) * 8 / 10);
    EXPECT_LT(codecs::profileFrameShareCap(p, {1, 1}), codecs::profileDefaultBitRate(p));
    EXPECT_GT(codecs::profileFrameShareCap(p, {25, 1}), codecs::profileDefaultBitRate(p));
    EXPECT_EQ(codecs::profileFrameShareCap(p, {0, 1}), 0);
    codecs::RateControl rc = codecs::profileRateControl(p);
    EXPECT_EQ(rc.bufferBits, int64_t(p.vbvBufferBits));
    EXPECT_EQ(rc.initialBits, int64_t(p.vbvBufferBits) * 9 / 10);
}

// Frames in decode order, as chunks: I, P, B (each its own chunk) and the
// layer's tools, against the B-frame and packing rules.
struct ScanRow {
    const char* name;
    const char* profile;
    VolOptions vol;
    std::string frames;
    bool packedUserData;
    uint64_t longest;
    bool longRun, unpacked, tools;
};

TEST(ProfileEngine, VideoScanRunsAndTools) {
    const ScanRow scanRows[] = {
        {"no B-frames", "home-theater", {}, "IPPPP", false, 0, false, false, false},
        {"one B packed", "home-theater", {}, "IPBPBP", true, 1, false, false, false},
        {"two in a row on home-theater", "home-theater", {}, "IPBBP", true, 2, true, false, false},
        {"two in a row on hdtv", "hdtv", {}, "IPBBP", true, 2, false, false, false},
        {"B without packing", "hdtv", {}, "IPBP", false, 1, false, true, false},
        {"quarter-pel", "home-theater", {.verid = 2, .qpel = true}, "IPP", false, 0, false, false, true},
        {"GMC", "home-theater", {.verid = 2, .sprite = 2}, "IPP", false, 0, false, false, true},
    };
    for (const ScanRow& r : scanRows) {
        SCOPED_TRACE(r.name);
        codecs::VideoScan scan(profile(r.profile));
        bool layers = false;
        for (char type : r.frames) {
            std::vector<uint8_t> chunk = type == 'I' ? makeVol(r.vol) : std::vector<uint8_t>();
            std::vector<uint8_t> vop = makeVop(type, true, r.vol.resolution);
            chunk.insert(chunk.end(), vop.begin(), vop.end());
            if (r.packedUserData && type == 'I') {
                static const char divx[] = "DivX503b1393p";
                appendStartCode(chunk, 0xB2);
                chunk.insert(chunk.end(), divx, divx + sizeof divx - 1);
            }
            if (const auto* vol = scan.frame(uint64_t(chunk.size()) * 8, chunk))
                layers |= codecs::layerTools(*vol).quarterPel || codecs::layerTools(*vol).gmc;
        }
        scan.finish();
        EXPECT_EQ(scan.longestRun(), r.longest);
        EXPECT_EQ(scan.firstLongRun().has_value(), r.longRun);
        EXPECT_EQ(scan.unpackedB(), r.unpacked);
        EXPECT_EQ(layers, r.tools);
        EXPECT_TRUE(scan.sawPicture());
        EXPECT_EQ(scan.frameBits().size(), r.frames.size());
    }
}

TEST(ProfileEngine, Mp3RateAndTheInfoFrame) {
    struct Mp3Row {
        const char* name;
        std::vector<uint32_t> kbits;  // 0: an info frame (Xing) at 64 kbit/s
        bool varies;
        uint64_t changeAt;
    };
    const Mp3Row mp3Rows[] = {
        {"constant", {128, 128, 128}, false, 0},
        {"an info frame first", {0, 128, 128}, false, 0},
        {"changes at the third", {128, 128, 160}, true, 2},
    };
    for (const Mp3Row& r : mp3Rows) {
        SCOPED_TRACE(r.name);
        codecs::Mp3Scan scan;
        for (uint32_t k : r.kbits) {
            std::vector<uint8_t> frame = makeMp3Frame(k ? k : 64);
            if (!k) std::copy_n("Xing", 4, frame.begin() + 36);
            scan.frame(*codecs::readMpegAudioHeader(frame), frame);
        }
        EXPECT_EQ(scan.varies(), r.varies);
        EXPECT_EQ(scan.firstChange().has_value(), r.varies);
        if (r.varies) {
            EXPECT_EQ(scan.firstChange()->frame, r.changeAt);
        }
        EXPECT_EQ(scan.first().bitRate, 128000u);
    }
    // Channels and rates: the players' audio, whichever side asks.
    EXPECT_TRUE(codecs::playerChannelsFit(2));
    EXPECT_FALSE(codecs::playerChannelsFit(6));
    for (uint32_t rate : {32000u, 44100u, 48000u}) EXPECT_TRUE(codecs::playerSampleRateFits(rate));
    for (uint32_t rate : {22050u, 24000u, 96000u}) EXPECT_FALSE(codecs::playerSampleRateFits(rate));
}

// The plain arithmetic the plan takes from codecs/ and records/.
TEST(CodecRules, EncoderRatesSamplesAndBlocks) {
    const int rates[][2] = {{8000, 32000}, {32000, 32000}, {44100, 44100}, {44101, 48000}, {96000, 48000}};
    for (const auto& r : rates) EXPECT_EQ(codecs::encoderSampleRate(r[0]), r[1]) << r[0];
    EXPECT_EQ(records::mp3SamplesPerFrame(24000), 576u);
    EXPECT_EQ(records::mp3SamplesPerFrame(32000), 1152u);
    // IMA ADPCM: a block's samples, as the writer's format block declares them.
    for (uint32_t channels : {1u, 2u})
        for (int32_t rate : {8000, 22050, 44100}) {
            records::ImaAdpcmBlock b = records::imaAdpcmBlock(channels, rate);
            EXPECT_EQ(records::imaAdpcmSamplesPerBlock(b.nBlockAlign, channels), b.wSamplesPerBlock);
        }
    EXPECT_EQ(records::imaAdpcmSamplesPerBlock(4, 1), 1u);
    EXPECT_TRUE(records::chunksInBlocks(records::audioFormatTag(common::fourcc("APCM"))));
    EXPECT_FALSE(records::chunksInBlocks(records::audioFormatTag(common::fourcc("MP3 "))));
    EXPECT_TRUE(records::answersBytesTaken(records::audioFormatTag(common::fourcc("AC3 "))));
    EXPECT_FALSE(records::answersBytesTaken(records::audioFormatTag(common::fourcc("PCM "))));
    EXPECT_EQ(records::audioFormatTag(common::fourcc("Opus")), 0);
    EXPECT_STREQ(codecs::transcodedVideoCodec(common::fourcc("DIVX")), "mpeg4");
    EXPECT_STREQ(codecs::transcodedVideoCodec(common::fourcc("GAVI")), "h264");
}

TEST(H264Config, AvcCAndStartCodes) {
    // avcC: version 1, 4-byte lengths, one SPS of 3 bytes, one PPS of 2.
    const std::vector<uint8_t> avcC = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 3, 0x67, 0xAA, 0xBB, 1, 0, 2, 0x68, 0xCC};
    std::vector<uint8_t> sps, pps;
    int lengthSize = 0;
    ASSERT_TRUE(codecs::h264config::isAvcC(avcC));
    ASSERT_TRUE(codecs::h264config::parseAvcC(avcC, sps, pps, lengthSize));
    EXPECT_EQ(lengthSize, 4);
    EXPECT_EQ(sps, (std::vector<uint8_t>{0x67, 0xAA, 0xBB}));
    EXPECT_EQ(pps, (std::vector<uint8_t>{0x68, 0xCC}));
    // Cut inside the PPS: damaged.
    std::vector<uint8_t> cut(avcC.begin(), avcC.end() - 1);
    sps.clear();
    pps.clear();
    EXPECT_FALSE(codecs::h264config::parseAvcC(cut, sps, pps, lengthSize));

    // Start codes of 3 and 4 bytes, trailing zeros dropped, the first of each kept.
    const std::vector<uint8_t> annexB = {0, 0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68, 0x22, 0, 0, 1, 0x67, 0x33, 0, 0, 1, 0x65, 0x44};
    sps.clear();
    pps.clear();
    EXPECT_FALSE(codecs::h264config::isAvcC(annexB));
    codecs::h264config::parseAnnexB(annexB, sps, pps);
    EXPECT_EQ(sps, (std::vector<uint8_t>{0x67, 0x11}));
    EXPECT_EQ(pps, (std::vector<uint8_t>{0x68, 0x22}));
}

}  // namespace
