// The video and audio stream lists: headers, format blocks, super index placeholders.
#include <gtest/gtest.h>

#include "avi/AviWriter.h"
#include "plugin/EntryPoints.h"
#include "plugin/WriterSetup.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

constexpr size_t list = 88;  // the first stream list follows avih

// Makes a file with headers but no chunks. The temporary writer is closed and destroyed within its
// own statement, before the file is read, and the bytes are returned by value because the
// directory goes away with this scope.
std::vector<uint8_t> writeEmpty(const EncParam& param) {
    TempDir dir;
    SingleFile(dir.path("f.avi"), param).close();
    return readFile(dir.path("f.avi"));
}

std::vector<uint8_t> videoFile(const char (&codec)[5], int32_t w, int32_t h, double rate = 25) {
    auto p = makeParam();
    setVideo(*p, codec, w, h, rate);
    return writeEmpty(*p);
}

// One codec and the header fields expected for it at 1920x1080. strfSize counts the 40-byte
// BITMAPINFOHEADER and any colour masks after it.
struct VideoCase {
    const char* codec;
    const char* handler;
    uint32_t strfSize, bitCount, compression, sizeImage;
};

// Walks the stream list by fixed offsets from its start: strh data at +20, the strf chunk at +76,
// its data at +84. Only what follows the format block moves with strfSize.
TEST(VideoStreamList, HandlerMappingAndFormatVariants) {
    // BI_BITFIELDS: the colour masks follow the header, which makes that row's block 56 bytes. Its
    // image size is 1920 * 2 bytes * 1080 rows.
    const uint32_t dib = 3;
    const std::vector<VideoCase> cases = {
        {"H264", "H264", 40, 12, fourcc("H264"), 0},
        {"havc", "H264", 40, 12, fourcc("H264"), 0},
        {"HAVC", "H264", 40, 12, fourcc("H264"), 0},
        {"AAVC", "H264", 40, 12, fourcc("H264"), 0},
        {"A264", "H264", 40, 12, fourcc("H264"), 0},
        {"N264", "H264", 40, 12, fourcc("H264"), 0},
        {"E264", "H264", 40, 12, fourcc("H264"), 0},
        {"I264", "H264", 40, 12, fourcc("H264"), 0},
        {"W264", "W264", 40, 12, fourcc("W264"), 0},
        {"Xvid", "XVID", 40, 12, fourcc("XVID"), 0},
        {"DIVX", "DX50", 40, 12, fourcc("DX50"), 0},
        {"IMP2", "mpg2", 40, 12, fourcc("mpg2"), 0},
        {"CFHD", "CFHD", 40, 12, fourcc("CFHD"), 0},
        {"mp43", "mp43", 40, 12, fourcc("mp43"), 0},
        {"565 ", "DIB ", 56, 16, dib, 3840 * 1080},
        {"MJPG", "MJPG", 40, 24, fourcc("MJPG"), 921600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        // The cast views the string as an array of five chars, so each codec in the table must be
        // exactly four characters plus the terminator.
        auto b = videoFile(*reinterpret_cast<const char(*)[5]>(c.codec), 1920, 1080);
        EXPECT_EQ(fcc(b, list), "LIST");
        // 4204 is the list without its format data: 4 for "strl", 8 + 56 for strh, 8 for the strf
        // header and 8 + 4120 for indx. H264 adds 40 and gives 4244.
        EXPECT_EQ(u32(b, list + 4), 4204 + c.strfSize);
        EXPECT_EQ(fcc(b, list + 8), "strl");
        EXPECT_EQ(fcc(b, list + 12), "strh");
        EXPECT_EQ(u32(b, list + 16), 56u);
        EXPECT_EQ(fcc(b, list + 20), "vids");
        EXPECT_EQ(fcc(b, list + 24), c.handler);
        // dwScale is fixed at one million and dwRate carries the frame rate times that, so
        // 25000000 / 1000000 is 25 frames per second.
        EXPECT_EQ(u32(b, list + 40), 1000000u);
        EXPECT_EQ(u32(b, list + 44), 25000000u);
        EXPECT_EQ(u32(b, list + 56), 0x00A00000u);
        EXPECT_EQ(u16(b, list + 72), 1920);
        EXPECT_EQ(u16(b, list + 74), 1080);
        EXPECT_EQ(fcc(b, list + 76), "strf");
        EXPECT_EQ(u32(b, list + 80), c.strfSize);
        size_t f = list + 84;
        EXPECT_EQ(u32(b, f), 40u);
        EXPECT_EQ(u32(b, f + 4), 1920u);
        EXPECT_EQ(u32(b, f + 8), 1080u);
        EXPECT_EQ(u16(b, f + 12), 1);
        EXPECT_EQ(u16(b, f + 14), c.bitCount);
        EXPECT_EQ(u32(b, f + 16), c.compression);
        EXPECT_EQ(u32(b, f + 20), c.sizeImage);
        // 56 is 40 + 16: the red, green and blue masks of 5-6-5 pixels, then one zero dword.
        if (c.strfSize == 56) {
            EXPECT_EQ(u32(b, f + 40), 0xF800u);
            EXPECT_EQ(u32(b, f + 44), 0x07E0u);
            EXPECT_EQ(u32(b, f + 48), 0x001Fu);
            EXPECT_EQ(u32(b, f + 52), 0u);
        }
        size_t indx = f + c.strfSize;
        EXPECT_EQ(fcc(b, indx), "indx");
        // A 24-byte index header plus 256 entries of 16 bytes. The 4 checked next is the entry
        // size in 32-bit units, and no entry is in use because no chunk was written.
        EXPECT_EQ(u32(b, indx + 4), 4120u);
        EXPECT_EQ(u16(b, indx + 8), 4);
        EXPECT_EQ(u32(b, indx + 12), 0u);
        EXPECT_EQ(fcc(b, indx + 16), "00dc");
    }
}

// Positions are absolute file offsets. The length field is at 88 + 52 = 140, and the super index
// position is that of its data, past the 8-byte chunk header: 88 + 84 + 40 + 8 = 220. Those of a
// missing stream stay 0.
TEST(VideoStreamList, RecordedPositions) {
    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "H264", 1920, 1080, 25);
    avi::AviWriter w;
    std::u16string name = wide(dir.path("f.avi"));
    ASSERT_TRUE(w.open(name.c_str(), plugin::streamSetupOf(*p)));
    EXPECT_EQ(w.layout().video.lengthPos, 140);
    EXPECT_EQ(w.layout().video.superIndexPos, 220);
    EXPECT_EQ(w.layout().audio.lengthPos, 0);
    EXPECT_EQ(w.layout().audioBlockAlignPos, 0);
    EXPECT_EQ(w.layout().audio.superIndexPos, 0);
    w.close();
}

// 30000 / 1001 times a million is 29970029.97, which rounding would turn into 29970030. The last
// case reaches 4294967295, the largest value a 32-bit dwRate can hold.
TEST(VideoStreamList, RateIsTheFrameRateTimesAMillionTruncated) {
    const std::vector<std::pair<double, uint32_t>> cases = {
        {30000.0 / 1001, 29970029}, {23.976, 23976000}, {29.97, 29970000}, {4294.967295, 4294967295u}};
    for (auto [rate, expected] : cases) EXPECT_EQ(u32(videoFile("H264", 64, 64, rate), list + 44), expected) << rate;
}

// rcFrame has 16-bit fields, so 70000 wraps to 70000 - 65536 = 4464 there, while the 32-bit width
// fields keep the full value.
TEST(VideoStreamList, WideFramesKeepAllBitsExceptInRcFrame) {
    auto b = videoFile("H264", 70000, 576);
    EXPECT_EQ(u32(b, 64), 70000u);           // avih dwWidth
    EXPECT_EQ(u16(b, list + 72), 4464);      // rcFrame.right: low 16 bits
    EXPECT_EQ(u32(b, list + 84 + 4), 70000u);
}

// 720x576 is 414720 pixels and still gets the plain 40-byte block; 721x576 is 415296 and gets 128
// more bytes for private data, 168 in all. The image size is pixels * 3 / 8 in both: 155520 and
// 155736.
TEST(VideoStreamList, Ffv1BlockSizeDependsOnThePixelCount) {
    auto small = videoFile("FFV1", 720, 576);
    EXPECT_EQ(u32(small, list + 4), 4244u);
    EXPECT_EQ(u32(small, list + 84), 40u);
    EXPECT_EQ(u16(small, list + 84 + 14), 24);
    EXPECT_EQ(fcc(small, list + 84 + 16), "FFV1");
    EXPECT_EQ(u32(small, list + 84 + 20), 155520u);

    auto large = videoFile("FFV1", 721, 576);
    EXPECT_EQ(u32(large, list + 4), 4372u);
    EXPECT_EQ(u32(large, list + 80), 168u);
    EXPECT_EQ(u32(large, list + 84), 168u);
    EXPECT_EQ(u32(large, list + 84 + 20), 155736u);
    // The reserved area must be zero until private data is written into it.
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(large.at(list + 84 + 40 + i), 0) << i;
    EXPECT_EQ(fcc(large, list + 84 + 168), "indx");
}

// Private data is patched into the area reserved at open. The chunk keeps its 168 bytes, so
// nothing behind it moves; only the size inside the format header changes.
TEST(VideoStreamList, Ffv1PrivateDataFillsTheArea) {
    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "FFV1", 721, 576, 25);
    std::vector<uint8_t> data(100);
    // Bytes 1 to 100 are all different, so a shifted copy would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
    {
        SingleFile f(dir.path("f.avi"), *p);
        f.video(std::vector<uint8_t>(7, 9));
        f.extra({}, std::vector<uint8_t>(128, 0xEE));  // replaced by the next call
        f.extra({1, 2, 3}, data);                      // aux is not used for FFV1
        f.video(std::vector<uint8_t>(7, 9));
    }
    auto b = readFile(dir.path("f.avi"));
    size_t strf = list + 84;
    EXPECT_EQ(u32(b, list + 80), 168u);
    // The header's own size becomes 40 + 100, the part in use, while the chunk size above stays
    // 168.
    EXPECT_EQ(u32(b, strf), 140u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + strf + 40));
    // The second call overwrites only its own 100 bytes; the tail still holds what the first call
    // left.
    for (size_t i = 100; i < 128; ++i) EXPECT_EQ(b.at(strf + 40 + i), 0xEE) << i;
    EXPECT_EQ(fcc(b, strf + 168), "indx");
    // The frames after the patch follow the earlier ones.
    size_t first = findId(b, "00dc", 4000);
    // A 7-byte frame takes 8 bytes of header, 7 of data and 1 of padding, so the next starts 16
    // on. The search begins at 4000 to pass the "00dc" inside the super index, at offset 356.
    EXPECT_EQ(fcc(b, first + 16), "00dc");
}

// The area is 128 bytes above 414720 pixels and 0 at 720x576 or when the dimensions were rejected.
// Each refusal must log exactly one line and leave the file intact.
TEST(VideoStreamList, Ffv1DataThatDoesNotFitIsNotWritten) {
    struct Case {
        const char* name;
        int32_t width, length;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"past the area", 721, 129, "FFV1 extradata of 129 bytes does not fit the 128-byte area of the format block; not written"},
        {"no area", 720, 10, "FFV1 extradata of 10 bytes does not fit the 0-byte area of the format block; not written"},
        {"rejected block", 40000, 10, "FFV1 extradata of 10 bytes does not fit the 0-byte area of the format block; not written"},
        {"negative", 721, -5, "FFV1 extradata of -5 bytes does not fit the 128-byte area of the format block; not written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto p = makeParam();
        setVideo(*p, "FFV1", c.width, 576, 25);
        // A negative length still gets a real 4-byte buffer, enough to form the pattern searched
        // for below if it were written.
        std::vector<uint8_t> before, data(c.length > 0 ? c.length : 4, 0xAB);
        {
            SingleFile f(dir.path("f.avi"), *p);
            // Cleared after the open, because a rejected width logs a line of its own there.
            testlog::clear();
            // Called directly since the length must be able to be negative, which a vector's size
            // cannot.
            plugin::WriteExtraData(f.handle(), nullptr, 0, data.data(), c.length);
            EXPECT_EQ(testlog::lines(), std::vector<std::string>{c.line});
        }
        auto b = readFile(dir.path("f.avi"));
        EXPECT_EQ(findId(b, "\xAB\xAB\xAB\xAB"), std::string::npos);
        // The RIFF size still covers everything after its own 8-byte header.
        EXPECT_EQ(u32(b, 4), b.size() - 8);
    }
}

TEST(VideoStreamList, Ffv1DataInAFileWithoutVideoIsNotWritten) {
    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "FFV1", 721, 576, 25);
    setNoVideo(*p);
    setAudio(*p, "PCM ", 8000, 1, 8);
    {
        SingleFile f(dir.path("f.avi"), *p);
        f.extra({}, std::vector<uint8_t>(16, 0xAB));
    }
    auto b = readFile(dir.path("f.avi"));
    // A patch made at a position left at 0 would land on the RIFF header, so its tag is checked
    // too.
    EXPECT_EQ(fcc(b, 0), "RIFF");
    EXPECT_EQ(findId(b, "\xAB\xAB\xAB\xAB"), std::string::npos);
}

// The block ends after 20 bytes, just before the image size, yet the open succeeds and the list
// stays well formed: 4204 + 20 = 4224, with indx directly behind. 30000x30000 passes the check on
// each side and fails on the pixel count.
TEST(VideoStreamList, Ffv1RejectsDimensionsAfterTwentyBytes) {
    struct Case {
        int32_t w, h;
        std::string line;
    };
    const std::vector<Case> cases = {
        {40000, 576, "Invalid or too large video dimensions: 40000x576"},
        {0, 576, "Invalid or too large video dimensions: 0x576"},
        {30000, 30000, "Video size too large: 900000000 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        auto p = makeParam();
        setVideo(*p, "FFV1", c.w, c.h, 25);
        testlog::clear();
        avi::AviWriter w;
        std::u16string name = wide(dir.path("f.avi"));
        ASSERT_TRUE(w.open(name.c_str(), plugin::streamSetupOf(*p)));  // the open goes on with the partial block
        EXPECT_EQ(testlog::lines(), std::vector<std::string>{c.line});
        // No area is recorded, so later private data has nowhere to go, although the position of
        // the header size is still kept.
        EXPECT_EQ(w.layout().ffv1ExtraDataPos, 0);
        EXPECT_EQ(w.layout().ffv1FormatSizePos, int64_t(list + 84));
        w.close();
        auto b = readFile(dir.path("f.avi"));
        EXPECT_EQ(u32(b, list + 80), 20u);
        EXPECT_EQ(u32(b, list + 4), 4224u);
        // The header size is picked from the pixel count even though the block is cut short:
        // 40000x576 and 30000x30000 give 168, 0x576 gives 40. The product is taken in 64 bits.
        EXPECT_EQ(u32(b, list + 84), int64_t(c.w) * c.h > 414720 && int64_t(c.w) * c.h < (int64_t(1) << 31) ? 168u : 40u);
        EXPECT_EQ(fcc(b, list + 84 + 16), "FFV1");
        EXPECT_EQ(fcc(b, list + 84 + 20), "indx");
    }
}

// The inputs come first, then the expected format block and stream header values. strfSize is the
// 18-byte WAVEFORMATEX plus the extra bytes of the codec.
struct AudioCase {
    const char* name;
    const char* codec;
    int32_t rate, channels, bits, bitrate;
    uint16_t formatTag, blockAlign, bitsPerSample;
    uint32_t avgBytes;
    uint32_t handler, scale, strhRate, suggested, sampleSize;
    uint32_t strfSize;
};

// An AC-3 frame holds 1536 samples, so its size is bitrate * 192 / rate: 448000 at 48000 gives
// 1792. The result is rounded up to an even count and kept between 1536 and 3840. Scale over rate
// is the frame's duration in lowest terms: 1536 / 48000 is 4 / 125, 1536 / 44100 is 128 / 3675.
TEST(AudioStreamList, CodecRows) {
    const std::vector<AudioCase> cases = {
        {"pcm", "PCM ", 48000, 2, 16, 0, 1, 4, 16, 192000, 0, 1, 48000, 96000, 4, 18},
        {"raw", "raw ", 44100, 2, 16, 0, 1, 2, 8, 88200, 0, 1, 44100, 88200, 2, 18},
        {"mp3 24k", "MP3 ", 24000, 2, 0, 128000, 0x55, 576, 0, 16000, 0x55, 576, 24000, 0, 0, 30},
        {"mp3 30k", "MP3 ", 30000, 2, 0, 128000, 0x55, 1152, 0, 16000, 0x55, 1152, 30000, 0, 0, 30},
        // AC-3's nBlockAlign: the largest frame of its rate, at least 1536.
        {"ac3 48k", "AC3 ", 48000, 6, 0, 448000, 0x2000, 1792, 16, 56000, 0, 4, 125, 0, 0, 18},
        {"ac3 48k 384", "AC3 ", 48000, 6, 0, 384000, 0x2000, 1536, 16, 48000, 0, 4, 125, 0, 0, 18},
        {"ac3 48k 640", "AC3 ", 48000, 6, 0, 640000, 0x2000, 2560, 16, 80000, 0, 4, 125, 0, 0, 18},
        {"ac3 44.1k", "AC3 ", 44100, 2, 0, 192000, 0x2000, 1536, 16, 24000, 0, 128, 3675, 0, 0, 18},
        // 1950.5 bytes on average: frames of 1950 and 1952.
        {"ac3 44.1k 448", "AC3 ", 44100, 6, 0, 448000, 0x2000, 1952, 16, 56000, 0, 128, 3675, 0, 0, 18},
        {"ac3 32k 256", "AC3 ", 32000, 2, 0, 256000, 0x2000, 1536, 16, 32000, 0, 6, 125, 0, 0, 18},
        {"ac3 32k 320", "AC3 ", 32000, 2, 0, 320000, 0x2000, 1920, 16, 40000, 0, 6, 125, 0, 0, 18},
        {"ac3 32k 384", "AC3 ", 32000, 2, 0, 384000, 0x2000, 2304, 16, 48000, 0, 6, 125, 0, 0, 18},
        {"ac3 32k 640", "AC3 ", 32000, 6, 0, 640000, 0x2000, 3840, 16, 80000, 0, 6, 125, 0, 0, 18},
        {"ac3 32k past the largest frame", "AC3 ", 32000, 6, 0, 1000000, 0x2000, 3840, 16, 125000, 0, 6, 125, 0, 0, 18},
        {"ac3 48k 320", "AC3 ", 48000, 2, 0, 320000, 0x2000, 1536, 16, 40000, 0, 4, 125, 0, 0, 18},
        // An odd byte count rounds up to whole 16-bit words.
        {"ac3 odd", "AC3 ", 44100, 2, 0, 400000, 0x2000, 1742, 16, 50000, 0, 128, 3675, 0, 0, 18},
        {"ac3 no bitrate", "AC3 ", 48000, 2, 0, -8, 0x2000, 1536, 16, 0xFFFFFFFF, 0, 4, 125, 0, 0, 18},
        // 64 bits: the product passes 32 bits.
        {"ac3 huge bitrate", "AC3 ", 48000, 2, 0, 0x7FFFFFFF, 0x2000, 3840, 16, 268435455, 0, 4, 125, 0, 0, 18},
        {"apcm", "APCM", 44100, 2, 4, 0, 0x11, 2048, 4, 44251, 0, 2048, 44251, 2048, 2048, 20},
        {"other", "vorb", 44100, 2, 16, 0, 0, 4, 16, 176400, 0, 0, 0, 0, 0, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makeParam();
        // Without video the audio list is the first one, at the same offset, and its chunks are
        // named for stream 0.
        setNoVideo(*p);
        setAudio(*p, *reinterpret_cast<const char(*)[5]>(c.codec), c.rate, c.channels, c.bits, c.bitrate);
        auto b = writeEmpty(*p);
        EXPECT_EQ(fcc(b, list), "LIST");
        EXPECT_EQ(u32(b, list + 4), 4204 + c.strfSize);
        EXPECT_EQ(fcc(b, list + 20), "auds");
        EXPECT_EQ(u32(b, list + 24), c.handler);
        EXPECT_EQ(u32(b, list + 40), c.scale);
        EXPECT_EQ(u32(b, list + 44), c.strhRate);
        EXPECT_EQ(u32(b, list + 56), c.suggested);
        EXPECT_EQ(u32(b, list + 64), c.sampleSize);
        EXPECT_EQ(u32(b, list + 80), c.strfSize);
        size_t f = list + 84;
        EXPECT_EQ(u16(b, f), c.formatTag);
        EXPECT_EQ(u16(b, f + 2), uint16_t(c.channels));
        EXPECT_EQ(u32(b, f + 4), uint32_t(c.rate));
        EXPECT_EQ(u32(b, f + 8), c.avgBytes);
        EXPECT_EQ(u16(b, f + 12), c.blockAlign);
        EXPECT_EQ(u16(b, f + 14), c.bitsPerSample);
        // cbSize, the bytes beyond the 18-byte base: 12 for MP3, 2 for ADPCM, otherwise 0.
        EXPECT_EQ(u16(b, f + 16), c.strfSize - 18);
        if (c.strfSize == 30) {
            EXPECT_EQ(u16(b, f + 18), 1);   // wID
            EXPECT_EQ(u32(b, f + 20), 2u);  // fdwFlags
            EXPECT_EQ(u16(b, f + 24), c.blockAlign);
            EXPECT_EQ(u16(b, f + 26), 1);
            EXPECT_EQ(u16(b, f + 28), 0);
        }
        if (c.strfSize == 20) {
            EXPECT_EQ(u16(b, f + 18), 2041);
        }
        EXPECT_EQ(fcc(b, f + c.strfSize), "indx");
        EXPECT_EQ(fcc(b, f + c.strfSize + 16), "00wb");
    }
}

// Each channel gets 256, 512 or 1024 bytes by sample rate. A block holds (bytes per channel - 4) *
// 2 + 1 samples, so 256 gives 505, and the average is rate * align / samples, truncated: 8000 *
// 256 / 505 is 4055. For 64 channels, 1024 each would be 65536, one too many, so 512 is used and
// the block is 32768.
TEST(AudioStreamList, ImaAdpcmFollowsTheBlockRule) {
    struct Case {
        int32_t channels, rate;
        uint32_t avg, align, samples;
    };
    const std::vector<Case> cases = {
        // the rows of the classic table
        {1, 8000, 4055, 256, 505}, {2, 8000, 8110, 512, 505}, {1, 11025, 5588, 256, 505},
        {2, 11025, 11177, 512, 505}, {1, 22050, 11100, 512, 1017}, {2, 22050, 22201, 1024, 1017},
        {1, 44100, 22125, 1024, 2041}, {2, 44100, 44251, 2048, 2041},
        // other rates take the bracket of the nearest rate; other channel counts scale
        {2, 48000, 48164, 2048, 2041}, {1, 16000, 8110, 256, 505}, {2, 32000, 32220, 1024, 1017},
        {6, 44100, 132753, 6144, 2041},
        // a block over nBlockAlign's 0xFFFF takes a smaller bracket; with none left, nothing is declared
        {64, 44100, 1420913, 32768, 1017}, {256, 8000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.rate));
        auto p = makeParam();
        setNoVideo(*p);
        setAudio(*p, "APCM", c.rate, c.channels, 4);
        auto b = writeEmpty(*p);
        size_t f = list + 84;
        EXPECT_EQ(u32(b, f + 8), c.avg);
        EXPECT_EQ(u16(b, f + 12), c.align);
        EXPECT_EQ(u16(b, f + 18), c.samples);
        // The stream header repeats the pair: scale is the block size and rate the bytes per
        // second, so one unit is one block.
        EXPECT_EQ(u32(b, list + 40), c.align);
        EXPECT_EQ(u32(b, list + 44), c.avg);
    }
}

TEST(AudioStreamList, AfterTheVideoListWithItsOwnNames) {
    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "H264", 1920, 1080, 25);
    setAudio(*p, "MP3 ", 48000, 2, 0, 128000);
    avi::AviWriter w;
    std::u16string name = wide(dir.path("f.avi"));
    ASSERT_TRUE(w.open(name.c_str(), plugin::streamSetupOf(*p)));
    // The video list takes its 8-byte header plus 4204 + 40 bytes, 4252 in all.
    size_t audioList = list + 4252;
    EXPECT_EQ(w.layout().audio.lengthPos, int64_t(audioList + 52));
    EXPECT_EQ(w.layout().audioBlockAlignPos, int64_t(audioList + 84 + 12));
    EXPECT_EQ(w.layout().audio.superIndexPos, int64_t(audioList + 84 + 30 + 8));
    // 48000 Hz MP3 has 1152 samples per frame, and the writer keeps that number among its running
    // counts.
    EXPECT_EQ(w.counts().mp3BlockAlign, 1152u);
    w.close();
    auto b = readFile(dir.path("f.avi"));
    EXPECT_EQ(fcc(b, audioList + 20), "auds");
    // Audio is the second stream here, so its index names "01wb" and not "00wb".
    EXPECT_EQ(fcc(b, audioList + 84 + 30 + 16), "01wb");
}

}  // namespace
