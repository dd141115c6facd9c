// The MPEG-4 Part 2 and MPEG audio header readers on hand-made headers:
// each coding tool found behind the fields before it, cut headers refused
// without a read past their bytes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "tests/Mpeg4Streams.h"
#include "codecs/Mpeg4Headers.h"
#include "codecs/MpegAudio.h"
#include "codecs/PlayerProfiles.h"

namespace {

using namespace codecs::mpeg4;
using testing_support::makeMp3Frame;
using testing_support::makeVol;
using testing_support::makeVop;
using testing_support::VolOptions;

std::span<const uint8_t> afterStartCode(const std::vector<uint8_t>& b) { return std::span(b).subspan(4); }

TEST(Mpeg4Headers, LayerToolsBehindEveryOptionalField) {
    struct Case {
        const char* name;
        VolOptions options;
        Sprite sprite;
    };
    VolOptions plain;
    VolOptions qpel{.verid = 2, .qpel = true};
    VolOptions gmc{.verid = 2, .sprite = 2};
    VolOptions staticSprite{.verid = 2, .sprite = 1};
    VolOptions matrices{.verid = 2, .qpel = true, .mpegQuant = true};
    VolOptions fields{.width = 352, .height = 288, .resolution = 30000, .verid = 2, .qpel = true,
                      .vbvParameters = true, .extendedPar = true};
    VolOptions verid1Sprite{.sprite = 1};
    const Case cases[] = {
        {"plain", plain, Sprite::none},
        {"qpel", qpel, Sprite::none},
        {"gmc", gmc, Sprite::gmc},
        {"static sprite", staticSprite, Sprite::staticSprite},
        {"MPEG matrices, then qpel", matrices, Sprite::none},
        {"VBV parameters and pixel aspect", fields, Sprite::none},
        {"static sprite, version 1", verid1Sprite, Sprite::staticSprite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = makeVol(c.options);
        std::optional<VideoObjectLayer> vol = readVideoObjectLayer(afterStartCode(bytes));
        ASSERT_TRUE(vol);
        EXPECT_EQ(vol->verid, c.options.verid);
        EXPECT_EQ(vol->width, c.options.width);
        EXPECT_EQ(vol->height, c.options.height);
        EXPECT_EQ(vol->timeIncrementResolution, c.options.resolution);
        EXPECT_EQ(vol->sprite, c.sprite);
        EXPECT_EQ(vol->quarterSample, c.options.qpel);
        EXPECT_EQ(vol->mpegQuant, c.options.mpegQuant);
        EXPECT_FALSE(vol->interlaced);

        // Every cut short of the tools is refused, read from a block of
        // exactly its length (ASan sees a read past it).
        for (size_t n = 0; n < bytes.size() - 4; ++n) {
            auto cut = std::make_unique<uint8_t[]>(n ? n : 1);
            std::copy(bytes.begin() + 4, bytes.begin() + 4 + std::ptrdiff_t(n), cut.get());
            std::optional<VideoObjectLayer> part = readVideoObjectLayer(std::span<const uint8_t>(cut.get(), n));
            if (part) {
                EXPECT_EQ(part->quarterSample, c.options.qpel) << n << " bytes";
            }
        }
    }
}

TEST(Mpeg4Headers, VopTypeAndCodedFlagThroughTheLayersTimeBase) {
    for (uint32_t resolution : {1u, 2u, 25u, 32u, 33u, 30000u, 65535u}) {
        VolOptions o{.resolution = resolution};
        std::optional<VideoObjectLayer> vol = readVideoObjectLayer(afterStartCode(makeVol(o)));
        ASSERT_TRUE(vol);
        for (char type : {'I', 'P', 'B', 'S'})
            for (bool coded : {true, false}) {
                std::optional<Vop> vop = readVop(afterStartCode(makeVop(type, coded, resolution, resolution - 1)), &*vol);
                ASSERT_TRUE(vop) << resolution;
                EXPECT_EQ(size_t(vop->type), std::string("IPBS").find(type)) << resolution;
                EXPECT_EQ(vop->coded, coded) << resolution << " " << type;
            }
    }
    // Without a layer only the type can be read: coded is assumed.
    std::optional<Vop> bare = readVop(afterStartCode(makeVop('B', false, 25)), nullptr);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->type, VopType::B);
    EXPECT_TRUE(bare->coded);
    EXPECT_FALSE(readVop({}, nullptr));
}

TEST(Mpeg4Headers, FrameHeadersOfAPackedFrame) {
    std::vector<uint8_t> frame = makeVol({.verid = 2});
    const char divx[] = "DivX503b1393p";
    testing_support::appendStartCode(frame, 0xB2);
    frame.insert(frame.end(), divx, divx + sizeof divx - 1);
    for (char type : {'P', 'B'}) {
        std::vector<uint8_t> vop = makeVop(type, true, 25);
        frame.insert(frame.end(), vop.begin(), vop.end());
        frame.insert(frame.end(), 300, 0x55);
    }
    FrameHeaders h = readFrameHeaders(frame, nullptr);
    ASSERT_TRUE(h.vol);
    EXPECT_TRUE(h.packedUserData);
    ASSERT_EQ(h.vops.size(), 2u);
    EXPECT_EQ(h.vops[0].type, VopType::P);
    EXPECT_EQ(h.vops[1].type, VopType::B);

    // A later frame without its own layer reads the not-coded flag through
    // the one given; user data of another encoder says nothing of packing.
    std::vector<uint8_t> next;
    testing_support::appendStartCode(next, 0xB2);
    const char other[] = "Lavc59.37.100";
    next.insert(next.end(), other, other + sizeof other - 1);
    std::vector<uint8_t> placeholder = makeVop('P', false, 25);
    next.insert(next.end(), placeholder.begin(), placeholder.end());
    FrameHeaders n = readFrameHeaders(next, &*h.vol);
    EXPECT_FALSE(n.vol);
    EXPECT_FALSE(n.packedUserData);
    ASSERT_EQ(n.vops.size(), 1u);
    EXPECT_FALSE(n.vops[0].coded);
}

TEST(MpegAudio, HeadersGiveRateAndLength) {
    struct Case {
        uint8_t b1, b2;
        unsigned layer;
        uint32_t bitRate, sampleRate, samples, bytes;
    };
    const Case cases[] = {
        {0xFB, 0x90, 3, 128000, 44100, 1152, 417},  // MPEG-1 layer III
        {0xFB, 0x92, 3, 128000, 44100, 1152, 418},  // padded
        {0xF3, 0x84, 3, 64000, 24000, 576, 192},    // MPEG-2 layer III
        {0xFD, 0xA4, 2, 192000, 48000, 1152, 576},  // MPEG-1 layer II
        {0xFF, 0x80, 1, 256000, 44100, 384, 276},   // MPEG-1 layer I
        {0xFB, 0x00, 3, 0, 44100, 1152, 0},         // free format
    };
    for (const Case& c : cases) {
        const uint8_t bytes[4] = {0xFF, c.b1, c.b2, 0x44};
        std::optional<codecs::MpegAudioHeader> h = codecs::readMpegAudioHeader(bytes);
        ASSERT_TRUE(h) << c.bitRate;
        EXPECT_EQ(h->layer, c.layer);
        EXPECT_EQ(h->bitRate, c.bitRate);
        EXPECT_EQ(h->sampleRate, c.sampleRate);
        EXPECT_EQ(h->samplesPerFrame, c.samples);
        EXPECT_EQ(h->frameBytes, c.bytes);
    }
    EXPECT_EQ(codecs::readMpegAudioHeader(makeMp3Frame(160))->frameBytes, makeMp3Frame(160).size());
    // Not a header: no sync, reserved version, layer, rate or sample rate; too short.
    for (auto b : std::vector<std::array<uint8_t, 4>>{
             {0xFF, 0x1B, 0x90, 0}, {0xFF, 0xEB, 0x90, 0}, {0xFF, 0xF9, 0x90, 0}, {0xFF, 0xFB, 0xF0, 0}, {0xFF, 0xFB, 0x9C, 0}})
        EXPECT_FALSE(codecs::readMpegAudioHeader(b));
    const uint8_t three[3] = {0xFF, 0xFB, 0x90};
    EXPECT_FALSE(codecs::readMpegAudioHeader(three));
}

TEST(PlayerProfiles, NamesAndTheLimitsEncodersAndTheCheckShare) {
    for (const char* name : {"handheld", "portable", "home-theater", "hdtv"}) EXPECT_TRUE(codecs::findPlayerProfile(name)) << name;
    EXPECT_FALSE(codecs::findPlayerProfile("none"));
    EXPECT_FALSE(codecs::findPlayerProfile("Home-Theater"));
    // The sizes at rate keep within the macroblock limits, and the most a
    // second can carry under the buffer model, rate + buffer, within the
    // limit for any second.
    for (const codecs::PlayerProfile& p : codecs::playerProfiles) {
        for (const codecs::SizeAtRate& s : p.sizesAtRate()) {
            EXPECT_LE(codecs::macroblocks(s.width, s.height), p.macroblocksPerFrame) << p.name;
            EXPECT_LE(codecs::macroblocks(s.width, s.height) * s.rateNum / s.rateDen, p.macroblocksPerSecond) << p.name;
        }
        EXPECT_LE(uint64_t(p.maxBitRate) + p.vbvBufferBits, uint64_t(p.maxBitsInOneSecond)) << p.name;
    }
}

}  // namespace
