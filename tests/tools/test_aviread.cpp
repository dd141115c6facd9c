// The reader and its check on files written by the plug-in's own writer,
// sound and damaged at chosen bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "tools/aviread/FileWindow.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "plugin/EntryPoints.h"
#include "plugin/WriterSetup.h"
#include "tests/TestSupport.h"

namespace {

using common::fourcc;

// Each byte becomes one UTF-16 unit with no decoding, so this is right for ASCII names only; a
// UTF-8 path with an accent in it would come out as a different name.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Every path handed out is removed when the test program ends.
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles() {
        // The result of the removal is ignored, because a name may be listed several times
        // (damaged.avi is, once for each damage), may never have been created, or may already be
        // gone.
        for (auto& p : paths) std::remove(p.c_str());
    }
} tempFiles;

std::string tempPath(const std::string& name) {
    tempFiles.paths.push_back(testing::TempDir() + "aviread_" + std::to_string(getpid()) + "_" + name);
    // The process id keeps parallel runs (plain and sanitizer builds) apart.
    return tempFiles.paths.back();
}

// Video and PCM audio; with segmentLimit set low the file has several RIFF
// segments, and the audio stream skips one of them.
std::string writeSample(const std::string& name, int64_t segmentLimit, int frames) {
    std::string path = tempPath(name);
    static EncParam param;  // 34 KB: not on the stack
    // The static object outlives the call, so it is cleared here; otherwise fields set for one
    // sample would carry over into the next.
    param = EncParam{};
    param.fileFourcc = fourcc("AVI ");
    param.video.streamfourcc = fourcc("Xvid");
    param.video.width = 64;
    param.video.height = 48;
    param.video.framerate = 25;
    param.audio.streamfourcc = fourcc("PCM ");
    param.audio.samplerate = 8000;
    param.audio.channel = 1;
    param.audio.bitsPerSample = 16;
    std::u16string wide = widen(path);
    // The options are shared by the whole program. They are copied first, changed just around the
    // creation of the file, and put back right after, before any check can leave the function; a
    // lowered limit left in place would reach the next file created.
    const avi::WriterOptions shipped = plugin::newWriterOptions();
    plugin::newWriterOptions().segmentLimit = segmentLimit;
    void* handle = plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(wide.c_str()), &param);
    plugin::newWriterOptions() = shipped;
    EXPECT_NE(handle, nullptr);
    // The expectation above has already recorded the failure. Returning here keeps the null handle
    // away from the write calls, and the caller still gets a path.
    if (!handle) return path;
    // 640 bytes are 320 mono samples of 16 bits, which at 8000 Hz last 40 ms: exactly one video
    // frame at 25 frames a second.
    std::vector<uint8_t> frame(777, 0x5A), pcm(640, 0x11);
    for (int i = 0; i < frames; ++i) {
        VideoSampleDesc v{};
        v.selector = 1;
        v.dataA = frame.data();
        // The lengths go round 777, 776, 775, so that chunks with and without a pad byte both
        // occur.
        v.lengthA = int32_t(frame.size()) - (i % 3);  // odd and even sizes
        // Frames 0, 5, 10 and so on are key frames: 8 of them in 40 frames, the number the reader
        // test expects.
        v.keyFrame = i % 5 == 0;
        plugin::WriteVideoData(handle, &v);
        // Frames 4 to 23 get no audio, so 40 frames carry 20 audio chunks and 12 frames carry 4.
        // The 20 silent frames take more than 15000 bytes, over the 10000-byte limit the tests
        // use.
        if (i >= 4 && i < 24) continue;  // a stretch without audio, longer than a segment
        AudioSampleDesc a{};
        a.data = pcm.data();
        a.length = int32_t(pcm.size());
        plugin::WriteAudioData(handle, &a, nullptr);
    }
    plugin::CloseMediaFile(handle);
    return path;
}

std::vector<uint8_t> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator copies raw bytes, white space included. A file that cannot be
    // opened gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller reads it. Opening it this way also empties an older file of the same name.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    // An empty list gives an empty string, which lets a test compare the result with "" and have
    // the problems printed when it fails.
    for (auto& line : lines) all += line + "\n";
    return all;
}

TEST(AviRead, ReadsHeadersSegmentsAndIndexes) {
    std::string path = writeSample("segments.avi", 10000, 40);
    aviread::AviFile file = aviread::readAviFile(path);
    EXPECT_TRUE(file.problems.empty()) << joined(file.problems);
    ASSERT_EQ(file.streams.size(), 2u);
    EXPECT_TRUE(file.streams[0].isVideo());
    ASSERT_TRUE(file.streams[0].video && file.streams[1].audio);
    EXPECT_EQ(file.streams[0].strh.fccHandler, fourcc("XVID"));
    EXPECT_EQ(file.streams[0].video->biWidth, 64);
    EXPECT_EQ(file.streams[0].strh.dwLength, 40u);
    EXPECT_TRUE(file.streams[1].isAudio());
    EXPECT_EQ(file.streams[1].audio->wFormatTag, 1);
    // 20 audio chunks of 640 bytes, each 320 samples of 2 bytes: the length is counted in samples,
    // 6400 in all.
    EXPECT_EQ(file.streams[1].strh.dwLength, 20u * 320);
    ASSERT_GT(file.segments.size(), 3u);
    EXPECT_EQ(file.segments[1].formType, fourcc("AVIX"));

    uint64_t frames = 0, key = 0;
    for (auto& segment : file.segments) {
        // The subscript adds a zero entry when the id is missing, so a segment without video would
        // add nothing to the sum. This is also why the loop variable cannot be const.
        frames += segment.chunks[fourcc("00dc")].chunks;
        // An index tells delta frames apart, so key frames are its entries less those; summed over
        // all segments this must give back the 8 that were written.
        for (auto& x : segment.standardIndexes)
            if (x.fcc == fourcc("ix00")) key += x.header.nEntriesInUse - x.deltaFrames;
    }
    EXPECT_EQ(frames, 40u);
    EXPECT_EQ(key, 8u);
    // idx1 closes the first RIFF with its chunks.
    EXPECT_EQ(file.idx1.segment, 0u);
    EXPECT_TRUE(aviread::legacyIndexOfFirstRiff(file));
    EXPECT_EQ(file.idx1.entries, file.segments[0].chunks[fourcc("00dc")].chunks + file.segments[0].chunks[fourcc("01wb")].chunks);
    // Only frame 0 is a key frame here: the next one, frame 5, must already lie in a later
    // segment.
    EXPECT_EQ(file.idx1.keyFramesPerId[fourcc("00dc")], 1u);
    // Video runs through every segment, so its super index needs one entry for each.
    EXPECT_EQ(file.streams[0].indx.header.nEntriesInUse, file.segments.size());
    bool segmentWithoutAudio = false;
    // This asks with count() and not with the subscript, which would insert the missing id and
    // hide the very gap looked for. The subscript with 01wb above touches segment 0 only, and that
    // one has audio.
    for (auto& segment : file.segments) segmentWithoutAudio |= segment.chunks.count(fourcc("01wb")) == 0;
    EXPECT_TRUE(segmentWithoutAudio);

    EXPECT_TRUE(aviread::checkAviFile(path).empty()) << joined(aviread::checkAviFile(path));
}

TEST(AviRead, FileWithoutChunksIsSound) {
    // With no frames the loop in writeSample does not run: the file is what creating and closing
    // alone write, under the writer's usual segment limit.
    std::string path = writeSample("empty.avi", avi::segmentLimit, 0);
    EXPECT_TRUE(aviread::checkAviFile(path).empty()) << joined(aviread::checkAviFile(path));
}

// Each damage, and a word the check must say about it.
struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // from the parsed file passed in.
    void (*apply)(std::vector<uint8_t>&, const aviread::AviFile&);
    const char* expected;
};

void addLE32(std::vector<uint8_t>& b, uint64_t pos, int32_t delta) {
    // The delta is added modulo 2^32, so a negative one subtracts: -6 turns 100 into 94. Nothing
    // checks the position, which must leave 4 bytes before the end.
    common::storeLE32(b.data() + pos, common::loadLE32(b.data() + pos) + uint32_t(delta));
}

// The audio format block's data (PCM here: 18 bytes, no pad byte).
uint64_t audioStrf(const aviread::AviFile& f) { return f.streams[1].indx.pos - f.streams[1].strfSize; }

// The PCM stream told to be IMA ADPCM with this block size: its 640-byte chunks
// are whole blocks of 4 bytes, but not of 3.
void makeImaAdpcm(std::vector<uint8_t>& b, const aviread::AviFile& f, uint16_t blockAlign) {
    // The format tag is the first field of the block and nBlockAlign is at byte 12. With blocks of
    // 4 bytes the 20 chunks hold 20 * 640 / 4 = 3200 blocks, while dwLength still says 6400; with
    // blocks of 3 bytes, 640 leaves a remainder of 1.
    common::storeLE16(b.data() + audioStrf(f), 0x0011);
    common::storeLE16(b.data() + audioStrf(f) + 12, blockAlign);
}

// The PCM stream told to be AC-3 or MP3 (no sample size), which readers
// count by nBlockAlign: a 640-byte chunk is ceil(640 / blockAlign) frames.
void makeFramed(std::vector<uint8_t>& b, const aviread::AviFile& f, uint16_t tag, uint16_t blockAlign) {
    common::storeLE16(b.data() + audioStrf(f), tag);
    common::storeLE16(b.data() + audioStrf(f) + 12, blockAlign);
    // Going back from the format data, 8 bytes are the strf chunk header and 56 the strh data,
    // which puts us at the start of strh; dwSampleSize is at byte 44 of it and dwRate at byte 24.
    // With nBlockAlign 256 a chunk counts as 3 frames, so 20 chunks are read as 60; with 639 it
    // counts as 2, giving 40.
    common::storeLE32(b.data() + audioStrf(f) - 8 - 56 + 44, 0);
    common::storeLE32(b.data() + audioStrf(f) - 8 - 56 + 24, 1000);  // dwRate: a chunk a millisecond
}

// Positions come from the parsed sound file. A chunk's pos is that of its 8-byte header, while
// moviPos is that of the list type, its size 4 bytes before. An idx1 entry has 16 bytes: id,
// flags, offset, length; so pos + 8 + 16 * 1 + 8 is the offset of entry 1. In the OpenDML indexes
// the entries start at 32, after the header and 24 bytes of fields, with the base offset of a
// standard index at 20. A standard entry takes 8 bytes, a super index entry 16.
const Damage damages[] = {
    {"movi size grown", [](auto& b, auto& f) { addLE32(b, f.segments[0].moviPos - 4, 8); }, "movi"},
    {"movi size shrunk", [](auto& b, auto& f) { addLE32(b, f.segments[0].moviPos - 4, -6); }, "movi"},
    {"RIFF size grown", [](auto& b, auto& f) { addLE32(b, f.segments.back().riffPos + 4, 2); }, "RIFF"},
    {"idx1 entry offset", [](auto& b, auto& f) { addLE32(b, f.idx1.pos + 8 + 16 * 1 + 8, 2); }, "idx1 entry 1"},
    {"idx1 entry length", [](auto& b, auto& f) { addLE32(b, f.idx1.pos + 8 + 16 * 1 + 12, 1); }, "idx1 entry 1"},
    {"idx1 entry id", [](auto& b, auto& f) { common::storeLE32(b.data() + f.idx1.pos + 8, fourcc("01wb")); },
     "idx1"},
    {"ix00 entry size",
     [](auto& b, auto& f) { addLE32(b, f.segments[1].standardIndexes[0].pos + 32 + 4, 4); }, "entry 0"},
    {"ix00 base offset",
     [](auto& b, auto& f) { addLE32(b, f.segments[0].standardIndexes[0].pos + 20, 16); }, "entry 0 points at offset"},
    {"super index duration",
     [](auto& b, auto& f) { addLE32(b, f.streams[0].indx.pos + 32 + 16 + 12, 1); }, "dwDuration"},
    {"super index offset", [](auto& b, auto& f) { addLE32(b, f.streams[1].indx.pos + 32, 8); }, "indx entry 0"},
    {"avih total frames", [](auto& b, auto&) { addLE32(b, 48, 1); }, "avih dwTotalFrames"},
    {"audio dwLength", [](auto& b, auto& f) { addLE32(b, f.streams[1].indx.pos - 8 - 84 + 52, -1); }, "dwLength"},
    {"chunk size in movi", [](auto& b, auto& f) { addLE32(b, f.segments[0].moviPos + 8, 100000); }, "movi"},
    {"video dwRate zero", [](auto& b, auto&) { common::storeLE32(b.data() + 108 + 24, 0); }, "a zero gives it no rate"},
    {"audio dwScale zero", [](auto& b, auto& f) { common::storeLE32(b.data() + audioStrf(f) - 8 - 56 + 20, 0); },
     "strh of stream 1 has dwScale 0"},
    {"IMA ADPCM chunks of partial blocks", [](auto& b, auto& f) { makeImaAdpcm(b, f, 3); },
     "not a whole number of the stream's 3-byte blocks"},
    {"IMA ADPCM without a block size", [](auto& b, auto& f) { makeImaAdpcm(b, f, 0); }, "the stream's 0-byte blocks"},
    // dwLength counts 2-byte samples; readers count IMA ADPCM in nBlockAlign-byte blocks.
    {"IMA ADPCM length in blocks", [](auto& b, auto& f) { makeImaAdpcm(b, f, 4); },
     "strh dwLength of audio stream 1 is 6400, but its chunks hold 3200"},
    {"AC-3 chunks above nBlockAlign", [](auto& b, auto& f) { makeFramed(b, f, 0x2000, 256); },
     "audio stream 1 has chunks of up to 640 bytes, more than its nBlockAlign 256: readers count its 20 chunks as 60 "
     "frames and play it 3.00 times slower (0.020 s heard as 0.060 s)"},
    {"MP3 chunks above nBlockAlign", [](auto& b, auto& f) { makeFramed(b, f, 0x0055, 639); },
     "readers count its 20 chunks as 40 frames and play it 2.00 times slower"},
};

TEST(AviCheck, NamesEachDamage) {
    std::string path = writeSample("sound.avi", 10000, 40);
    // Parsed once, from the sound file: the damages overwrite bytes in place and never move any,
    // so these positions hold for each copy.
    aviread::AviFile file = aviread::readAviFile(path);
    std::vector<uint8_t> sound = load(path);
    for (const Damage& d : damages) {
        // Each damage starts from a fresh copy; otherwise the problems of an earlier one could
        // satisfy a later expectation.
        std::vector<uint8_t> bytes = sound;
        d.apply(bytes, file);
        std::string damaged = tempPath("damaged.avi");
        save(damaged, bytes);
        std::string problems = joined(aviread::checkAviFile(damaged));
        // The expected words need only occur somewhere, since one damaged field may well lead to
        // several problems.
        EXPECT_NE(problems.find(d.expected), std::string::npos) << d.name << ":\n" << problems;
    }
}

// Audio-only files write no frame duration: it is not the check's business.
TEST(AviCheck, ZeroMicroSecPerFrameIsSound) {
    std::string path = writeSample("no-frame-time.avi", 10000, 40);
    std::vector<uint8_t> bytes = load(path);
    // 32 is 12 bytes of RIFF header, 12 of the hdrl list header and 8 of the avih chunk header;
    // the frame duration is the first field after them.
    common::storeLE32(bytes.data() + 32, 0);  // avih dwMicroSecPerFrame
    save(path, bytes);
    EXPECT_TRUE(aviread::checkAviFile(path).empty()) << joined(aviread::checkAviFile(path));
}

TEST(AviCheck, SurvivesTruncationAtAnyPoint) {
    std::string path = writeSample("truncate.avi", 10000, 12);
    std::vector<uint8_t> sound = load(path);
    std::string cut = tempPath("cut.avi");
    // From the empty file up to just short of the whole one. The odd step makes the cuts fall on
    // even and odd offsets, inside headers as well as data; each must be reported, and none may
    // crash the reader.
    for (size_t n = 0; n < sound.size(); n += 37) {
        save(cut, std::vector<uint8_t>(sound.begin(), sound.begin() + std::ptrdiff_t(n)));
        EXPECT_FALSE(aviread::checkAviFile(cut).empty()) << "cut at " << n;
    }
}

TEST(AviCheck, ReportsAMissingFile) {
    auto problems = aviread::checkAviFile(tempPath("does-not-exist.avi"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot open"), std::string::npos);
}

// Bytes that differ at every offset a read could confuse with another.
uint8_t patternAt(uint64_t i) { return uint8_t(i * 7 + i / 251); }

TEST(FileWindow, ReadsInsideAcrossAndBeyondTheWindow) {
    const size_t w = aviread::FileWindow::windowBytes;
    // Two full windows and a bit, so that a read can cross a window's edge and still be well
    // inside the file.
    std::vector<uint8_t> bytes(2 * w + 100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternAt(i);
    std::string path = tempPath("window.bin");
    save(path, bytes);
    aviread::FileWindow window;
    ASSERT_TRUE(window.open(path)) << window.error();
    ASSERT_EQ(window.size(), bytes.size());
    const uint64_t end = bytes.size();
    // The order matters, as one window serves all the cases: the read at 5 comes after one that
    // crossed the first window's edge. An empty read is accepted at the end but not past it. In
    // the last case position plus length wraps round to 5, which a check on the plain sum would
    // take for a place inside the file.
    struct Case {
        uint64_t pos;
        size_t n;
        bool inFile;
    } cases[] = {
        {0, 16, true},          {w - 2, 8, true},     {5, 16, true},  // back before the window
        {10, w + 5, true},      {end - 4, 4, true},   {end, 0, true},
        {end - 4, 5, false},    {end + 1, 0, false},  {~uint64_t(0) - 2, 8, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> got(c.n);
        EXPECT_EQ(window.read(c.pos, got.data(), c.n), c.inFile) << c.pos << "+" << c.n;
        if (!c.inFile) continue;
        for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(got[i], patternAt(c.pos + i)) << c.pos << "+" << i;
    }
    // Reads refused for lying outside the file are not counted as failures; that word is kept for
    // reads the system could not do.
    EXPECT_FALSE(window.failed());
    uint32_t value = 0;
    // The four bytes start on the last one of the first window, so the value has to be put
    // together across the edge.
    ASSERT_TRUE(window.readU32(w - 1, value));
    EXPECT_EQ(value, common::loadLE32(bytes.data() + w - 1));
}

TEST(FileWindow, OpenFailuresSayWhy) {
    std::string folder = tempPath("folder");
    std::filesystem::create_directory(folder);
    // The name holds the two UTF-8 bytes of an accented letter. It goes to open() as it is, since
    // widen() would spoil it.
    std::string accented = tempPath("caf\xc3\xa9.avi");
    save(accented, {1, 2, 3});
    struct Case {
        std::string path;
        const char* error;  // nullptr: it opens
    } cases[] = {
        {tempPath("missing.avi"), "No such file or directory"},
        {folder, "it is a directory"},
        {"/dev/null", "it is not a regular file"},
        {tempPath("bad\xff.avi"), "the name is not valid UTF-8"},
        {accented, nullptr},
    };
    for (const Case& c : cases) {
        aviread::FileWindow window;
        EXPECT_EQ(window.open(c.path), c.error == nullptr) << c.path;
        // A successful open must leave the error text empty.
        EXPECT_EQ(window.error(), c.error ? c.error : "") << c.path;
    }
    std::filesystem::remove(folder);
}

// Repair opens by the writer's UTF-16 name, where a folder opens and its
// reads fail: a failure, not the end of the file.
TEST(FileWindow, TellsAFailedReadFromOnePastTheEnd) {
    std::string folder = tempPath("unreadable");
    std::filesystem::create_directory(folder);
    // Some file systems give an empty folder length 0; an entry may give it one, and without a
    // length no read could lie inside it.
    save(folder + "/entry", {0});
    aviread::FileWindow window;
    ASSERT_TRUE(window.open(widen(folder).c_str())) << window.error();
    if (window.size() == 0) GTEST_SKIP() << "this file system gives folders no length";
    uint8_t b[4];
    // This read comes first, while nothing has failed yet: it starts at the end and is refused by
    // its position alone. The read at 0 lies inside the length, so it reaches the system and fails
    // there.
    EXPECT_FALSE(window.read(window.size(), b, 1));
    EXPECT_FALSE(window.failed());
    EXPECT_FALSE(window.read(0, b, 1));
    EXPECT_TRUE(window.failed());
    EXPECT_EQ(window.error(), "Is a directory");
    std::filesystem::remove_all(folder);
}

// Other writers' files, held to the format rather than to this writer's
// ways: idx1 offsets from the file's start, standard indexes on another
// base, avih counting the first RIFF, an idx1 of the first RIFF only. Their
// OpenDML files pass 1 GiB: raw frames write at disk speed.
TEST(AviCheck, OtherWritersFilesHeldToTheFormat) {
    int status = 0;
    // The status is 0 only when both programs run, because && stops at the first that does not.
    testing_support::runCommand("ffmpeg -version >/dev/null 2>&1 && gst-launch-1.0 --version >/dev/null 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "ffmpeg or GStreamer is not installed";
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=";
    const std::string gst = "gst-launch-1.0 -q videotestsrc num-buffers=";
    struct Case {
        const char* name;
        std::string command;  // writes to OUT
        // Whether the file must have more than one RIFF segment, and with that an idx1 that covers
        // the first one only.
        bool segments;
    };
    // A raw 1280x720 frame in 4:2:0 takes 1382400 bytes, so 800 of them (32 s at 25 a second) make
    // 1105920000 bytes, just over 1 GiB (1073741824).
    const std::vector<Case> cases = {
        {"ffmpeg", ffmpeg + "320x240:r=25 -f lavfi -i sine=r=48000 -t 2 -c:v mjpeg -c:a pcm_s16le OUT", false},
        {"ffmpeg OpenDML",
         ffmpeg + "1280x720:r=25 -f lavfi -i sine=r=48000 -t 32 -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le OUT", true},
        {"GStreamer", gst + "50 ! video/x-raw,width=320,height=240 ! jpegenc ! avimux ! filesink location=OUT", false},
        {"GStreamer OpenDML",
         gst + "800 ! video/x-raw,width=1280,height=720,format=I420 ! avimux ! filesink location=OUT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tempPath("other.avi");
        std::string command = c.command;
        // The path goes in single quotes for the shell, so it may hold spaces but no single quote.
        command.replace(command.find("OUT"), 3, "'" + path + "'");
        testing_support::runCommand(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << command;
        aviread::AviFile file = aviread::readAviFile(path);
        ASSERT_EQ(file.segments.size() > 1, c.segments);
        EXPECT_EQ(aviread::legacyIndexOfFirstRiff(file), c.segments);
        EXPECT_EQ(joined(aviread::checkAviFile(file)), "");
        // The same file damaged: the damage named. Bytes overwritten are put
        // back after; the cut comes last.
        struct Damage {
            const char* name;
            uint64_t at;
            std::vector<char> bytes;  // empty: the file cut at `at`
            std::string expected;
        };
        // moviPos is where the list type stands; its 4 bytes come before the first chunk.
        const uint64_t firstChunk = file.segments[0].moviPos + 4;
        const std::vector<Damage> damages = {
            {"idx1 zeroed", file.idx1.pos + 8, std::vector<char>(file.idx1.cb, 0), "idx1 lists 0 '"},
            {"a chunk header broken", firstChunk, std::vector<char>(4, '\xff'),
             "unexpected chunk '....' at offset " + std::to_string(firstChunk)},
            {"cut", std::filesystem::file_size(path) * 6 / 10, {}, "but the file ends"},
        };
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            // Opened for both reading and writing, which keeps the contents; opening for writing
            // alone would empty the file.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            std::vector<char> kept(d.bytes.size());
            f.seekg(std::streamoff(d.at));
            f.read(kept.data(), std::streamsize(kept.size()));
            // A file stream needs a seek between reading and writing, besides having to return to
            // the same place.
            f.seekp(std::streamoff(d.at));
            f.write(d.bytes.data(), std::streamsize(d.bytes.size()));
            // The check opens the file by itself and would miss bytes still held in this stream's
            // buffer.
            f.flush();
            // The cut has no bytes, so the read and writes around it do nothing, and what it
            // removes cannot be put back: it must stay the last damage.
            if (d.bytes.empty()) std::filesystem::resize_file(path, d.at);
            std::string problems = joined(aviread::checkAviFile(path));
            EXPECT_NE(problems.find(d.expected), std::string::npos) << problems;
            f.seekp(std::streamoff(d.at));
            // These bytes reach the file when the stream is destroyed at the end of this round,
            // before the next damage opens it.
            f.write(kept.data(), std::streamsize(kept.size()));
        }
        // Removed now and not at the program's end, so that two files of over 1 GiB do not have to
        // fit on the disk together.
        std::filesystem::remove(path);
    }
}

}  // namespace
