// The fixed frame of the file: RIFF, hdrl/avih, odml/dmlh, movi, and close.
#include <gtest/gtest.h>

#include "avi/AviWriter.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

// Opens and closes files with different stream setups and checks the frame around the streams at
// fixed byte offsets. writeEmpty returns the bytes of a file closed without a chunk, and avihBody
// turns bytes 32 to 88 into 14 words for a single comparison. Later offsets follow from the list
// sizes: a 4252-byte H264 list puts the odml list at 88 + 4252 = 4340. Tests that write chunks let
// their SingleFile go out of scope before reading, because the counts are filled in at close.
std::vector<uint32_t> avihBody(const std::vector<uint8_t>& b) {
    std::vector<uint32_t> words;
    for (size_t off = 32; off < 88; off += 4) words.push_back(u32(b, off));
    return words;
}

std::vector<uint8_t> writeEmpty(const EncParam& param) {
    TempDir dir;
    SingleFile(dir.path("f.avi"), param).close();
    return readFile(dir.path("f.avi"));
}

TEST(RiffSkeleton, FileWithNeitherStreamIsComplete) {
    auto param = makeParam();
    setNoVideo(*param);
    auto b = writeEmpty(*param);
    ASSERT_EQ(b.size(), 88u + 268 + 12 + 8);
    EXPECT_EQ(fcc(b, 0), "RIFF");
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(fcc(b, 8), "AVI ");
    EXPECT_EQ(fcc(b, 12), "LIST");
    EXPECT_EQ(u32(b, 16), 88u + 268 - 20);  // hdrl holds avih and odml
    EXPECT_EQ(fcc(b, 20), "hdrl");
    EXPECT_EQ(fcc(b, 24), "avih");
    EXPECT_EQ(u32(b, 28), 56u);
    EXPECT_EQ(avihBody(b), std::vector<uint32_t>(14, 0));
    EXPECT_EQ(fcc(b, 88), "LIST");
    // 260 is the 4-byte odml id, the 8-byte dmlh header and its 248-byte body.
    EXPECT_EQ(u32(b, 92), 260u);
    EXPECT_EQ(fcc(b, 96), "odml");
    EXPECT_EQ(fcc(b, 100), "dmlh");
    EXPECT_EQ(u32(b, 104), 248u);
    for (size_t off = 108; off < 356; off += 4) EXPECT_EQ(u32(b, off), 0u) << off;
    EXPECT_EQ(fcc(b, 356), "LIST");
    EXPECT_EQ(u32(b, 360), 4u);
    EXPECT_EQ(fcc(b, 364), "movi");
    EXPECT_EQ(fcc(b, 368), "idx1");
    EXPECT_EQ(u32(b, 372), 0u);
}

TEST(RiffSkeleton, MainHeaderForVideoOnlyAudioOnlyAndBoth) {
    auto video = makeParam();
    setVideo(*video, "H264", 1920, 1080, 25, 8000000);
    auto b = writeEmpty(*video);
    // 40000 is 1000000 / 25 and the next word is 8000000 / 8. The eighth word, the suggested
    // buffer size, is a fixed-looking 10485760 with video but the MP3 block size, 1152, in the
    // audio-only header below.
    EXPECT_EQ(avihBody(b), (std::vector<uint32_t>{40000, 1000000, 0, 0x10, 0, 0, 1, 10485760, 1920, 1080, 0, 0, 0, 0}));
    EXPECT_EQ(fcc(b, 4340), "LIST");
    EXPECT_EQ(fcc(b, 4348), "odml");
    EXPECT_EQ(fcc(b, 4608), "LIST");
    EXPECT_EQ(fcc(b, 4616), "movi");
    EXPECT_EQ(u32(b, 16), 4608u - 20);

    auto audio = makeParam();
    setNoVideo(*audio);
    setAudio(*audio, "MP3 ", 44100, 2, 0, 128000);
    b = writeEmpty(*audio);
    EXPECT_EQ(avihBody(b), (std::vector<uint32_t>{0, 0, 0, 0x910, 0, 0, 1, 1152, 0, 0, 0, 0, 0, 0}));
    // An MP3 format block has 30 bytes where H264 has 40, so the list ends 10 bytes earlier than
    // in the video file.
    EXPECT_EQ(fcc(b, 4330), "LIST");
    EXPECT_EQ(fcc(b, 4338), "odml");

    auto both = makeParam();
    setVideo(*both, "H264", 1920, 1080, 25, 8000000);
    setAudio(*both, "MP3 ", 44100, 2, 0, 128000);
    b = writeEmpty(*both);
    EXPECT_EQ(u32(b, 44), 0x110u);
    EXPECT_EQ(u32(b, 56), 2u);
    EXPECT_EQ(fcc(b, 8582 + 8), "odml");
}

TEST(RiffSkeleton, MicroSecondsPerFrameTruncate) {
    // 29.97 gives 33366.7, which rounding would turn into 33367. The tiny rate gives
    // 4291845493.56, still below 2^32.
    const std::vector<std::pair<double, uint32_t>> cases = {{29.97, 33366}, {25, 40000}, {0.000233, 4291845493u}, {30000.0 / 1001, 33366}};
    for (auto [rate, expected] : cases) {
        auto param = makeParam();
        setVideo(*param, "H264", 64, 64, rate);
        EXPECT_EQ(u32(writeEmpty(*param), 32), expected) << rate;
    }
    auto negative = makeParam();
    setVideo(*negative, "H264", 64, 64, 25, -9);
    EXPECT_EQ(u32(writeEmpty(*negative), 36), uint32_t(-1));  // -9 / 8 truncates toward zero
}

TEST(RiffSkeleton, CloseWritesTheCounts) {
    TempDir dir;
    auto param = makeParam();
    setVideo(*param, "H264", 320, 240, 25);
    setAudio(*param, "PCM ", 48000, 2, 16);
    {
        SingleFile f(dir.path("f.avi"), *param);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.video(std::vector<uint8_t>(10, uint8_t(i))), 0);
        EXPECT_EQ(f.audio(std::vector<uint8_t>(96), {0}), 0);  // 24 sample frames of 4 bytes
    }
    auto b = readFile(dir.path("f.avi"));
    // The PCM list takes 4230 bytes: 8 of list header, 4204 common to the stream lists, and an
    // 18-byte format block.
    size_t odml = 88 + 4252 + 4230;
    EXPECT_EQ(u32(b, 48), 3u);                       // avih dwTotalFrames
    EXPECT_EQ(u32(b, 140), 3u);                      // video dwLength
    EXPECT_EQ(u32(b, odml + 20), 3u);                // dmlh dwTotalFrames
    EXPECT_EQ(u32(b, 88 + 4252 + 52), 24u);          // audio dwLength
    size_t idx1 = findId(b, "idx1", odml);
    ASSERT_NE(idx1, std::string::npos);
    // Three video chunks and one audio chunk, with 16 bytes for each index entry.
    EXPECT_EQ(u32(b, idx1 + 4), 4u * 16);
    EXPECT_EQ(idx1 + 8 + 64, b.size());              // idx1 inside the AVI RIFF
    EXPECT_EQ(u32(b, 4), b.size() - 8);
}

TEST(RiffSkeleton, AudioOnlyCloseCountsAudioChunks) {
    TempDir dir;
    auto param = makeParam();
    setNoVideo(*param);
    setAudio(*param, "MP3 ", 44100, 2, 0, 128000);
    {
        SingleFile f(dir.path("f.avi"), *param);
        // The second argument names two chunks of 400 bytes. The MP3 length counts chunks, whereas
        // PCM above counts sample frames.
        f.audio(std::vector<uint8_t>(800), {2, 400, 400});
    }
    auto b = readFile(dir.path("f.avi"));
    EXPECT_EQ(u32(b, 48), 2u);            // avih: audio chunks
    EXPECT_EQ(u32(b, 88 + 52), 2u);       // audio dwLength
    EXPECT_EQ(u32(b, 4330 + 20), 0u);     // dmlh: no video frames
}

TEST(RiffSkeleton, CloseOfAnUnopenedWriterDoesNothing) {
    avi::AviWriter writer;
    writer.close();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.layout().riffCount, 1);
}

}  // namespace
