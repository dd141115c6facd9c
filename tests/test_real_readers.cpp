// Files written through the single-stream road, read by real readers:
// ffprobe for what we declare, ffmpeg for what we store.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "avi/AviWriter.h"
#include "tests/TestSupport.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

// ffprobe stands for the whole ffmpeg toolset here: the tests also run ffmpeg, but the answer
// rests on ffprobe's exit status alone.
bool haveFfmpeg() {
    int status = 0;
    runCommand("ffprobe -version >/dev/null 2>&1", &status);
    return status == 0;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it is written in.
// Placed in a helper it would leave the helper and the test would run on.
#define REQUIRE_FFMPEG() \
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// With noprint_wrappers=1 the answer comes as plain key=value lines, which is what the callers
// search for. Standard error is joined in, so a complaint from ffprobe turns up in the same
// string.
std::string probe(const std::filesystem::path& file, const std::string& entries) {
    return runCommand("ffprobe -v error -show_entries " + entries + " -of default=noprint_wrappers=1 '" +
                      file.string() + "' 2>&1");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// No frame is written in these cases: ffprobe has only the headers to judge by, so what it reports
// is what the writer declared.
TEST(RealReaders, FfprobeReadsWhatEachHeaderDeclares) {
    REQUIRE_FFMPEG();
    struct Case {
        const char* name;
        const char* video;
        const char* audio;
        int32_t rate, channels, bits, bitrate;
        std::vector<std::string> expect;
    };
    // The tag asked for and the tag expected can differ: "Xvid" is to be stored as XVID and "DIVX"
    // as DX50. For audio, the numbers are rate, channels, bits and bitrate, in the order setAudio
    // takes them.
    const std::vector<Case> cases = {
        {"h264", "H264", nullptr, 0, 0, 0, 0, {"codec_tag_string=H264", "width=1920", "height=1080", "r_frame_rate=25/1"}},
        {"xvid", "Xvid", nullptr, 0, 0, 0, 0, {"codec_name=mpeg4", "codec_tag_string=XVID"}},
        {"divx", "DIVX", nullptr, 0, 0, 0, 0, {"codec_tag_string=DX50"}},
        {"mjpg", "MJPG", nullptr, 0, 0, 0, 0, {"codec_name=mjpeg"}},
        {"pcm", nullptr, "PCM ", 48000, 2, 16, 0, {"codec_name=pcm_s16le", "sample_rate=48000", "channels=2"}},
        {"mp3", nullptr, "MP3 ", 44100, 2, 0, 128000, {"codec_name=mp3", "sample_rate=44100", "channels=2"}},
        {"ac3", nullptr, "AC3 ", 48000, 6, 0, 448000, {"codec_name=ac3", "sample_rate=48000", "channels=6"}},
        {"apcm", nullptr, "APCM", 44100, 2, 4, 0, {"codec_name=adpcm_ima_wav", "sample_rate=44100", "channels=2"}},
        {"both", "H264", "MP3 ", 48000, 2, 0, 128000, {"codec_tag_string=H264", "codec_name=mp3", "sample_rate=48000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto p = makeParam();
        // A null codec name means the stream is absent. The cast gives a pointer to a four-letter
        // literal its array type back, four letters and the closing zero, so a name in the table
        // must have exactly four characters.
        if (c.video)
            setVideo(*p, *reinterpret_cast<const char(*)[5]>(c.video), 1920, 1080, 25);
        else
            setNoVideo(*p);
        if (c.audio) setAudio(*p, *reinterpret_cast<const char(*)[5]>(c.audio), c.rate, c.channels, c.bits, c.bitrate);
        // The file has to be closed before ffprobe opens it, or the reader could meet unfinished
        // headers.
        SingleFile(dir.path("f.avi"), *p).close();
        std::string out = probe(dir.path("f.avi"), "stream=codec_name,codec_tag_string,width,height,r_frame_rate,sample_rate,channels");
        for (const auto& e : c.expect) EXPECT_TRUE(contains(out, e)) << e << "\n" << out;
        // Leaving off the first letter matches both "Error" and "error".
        EXPECT_FALSE(contains(out, "rror")) << out;
    }
}

// Sample media made with the ffmpeg CLI, cut into frames as a host would.
struct Sample {
    // The first two lists run in parallel: keyFrames[i] tells whether videoFrames[i] is a key
    // frame, so whoever adds to one must add to the other.
    std::vector<Bytes> videoFrames;
    std::vector<bool> keyFrames;
    std::vector<Bytes> audioFrames;
};

Bytes slurp(const std::filesystem::path& p) { return readFile(p); }

// Access units of an Annex B stream made with access unit delimiters.
void splitAnnexB(const Bytes& s, Sample& out) {
    // An access unit starts where a four-byte start code is followed by a NAL unit of type 9, the
    // delimiter; the type is the low five bits of the byte after the start code. Bytes ahead of
    // the first delimiter belong to no unit and are dropped.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) starts.push_back(i);
    // The end of the stream serves as one more start, so the last unit is cut like the others.
    // With no delimiter found this is the sole entry and the loop below makes no unit.
    starts.push_back(s.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        Bytes unit(s.begin() + starts[k], s.begin() + starts[k + 1]);
        bool idr = false;
        // The search is for the three-byte start code, which also matches the tail of a four-byte
        // one, so slices are found whichever form precedes them. Type 5 is an IDR slice, and one
        // is enough to make the unit a key frame.
        for (size_t i = 0; i + 4 < unit.size(); ++i)
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) idr = true;
        out.videoFrames.push_back(std::move(unit));
        out.keyFrames.push_back(idr);
    }
}

// MPEG-1 layer III frames.
void splitMp3(const Bytes& s, Sample& out) {
    // Indexed by the top four bits of the header's third byte. The zeros at both ends mark values
    // that give no usable bitrate, and the loop skips such headers.
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    size_t i = 0;
    while (i + 4 <= s.size()) {
        // The mask ignores the lowest bit, which tells whether a checksum follows, so both 0xFA
        // and 0xFB pass as MPEG-1 layer III. Anything else moves the search on by one byte.
        if (s[i] != 0xFF || (s[i + 1] & 0xFE) != 0xFA) {
            ++i;
            continue;
        }
        int bitrate = kbps[s[i + 2] >> 4] * 1000, rate = rates[(s[i + 2] >> 2) & 3], pad = (s[i + 2] >> 1) & 1;
        // A zero rate would divide by zero below, and a zero bitrate could give a length of 0, on
        // which the loop would not advance.
        if (!bitrate || !rate) {
            ++i;
            continue;
        }
        // A layer III frame holds 1152 samples, hence 144 bytes per unit of bitrate over rate. At
        // 128 kbit/s and 48 kHz that is 144 * 128000 / 48000 = 384 bytes, one more when the
        // padding bit is set.
        size_t length = size_t(144 * bitrate / rate + pad);
        // A frame cut off by the end of the data is left out rather than passed on short.
        if (i + length > s.size()) break;
        out.audioFrames.emplace_back(s.begin() + i, s.begin() + i + length);
        i += length;
    }
}

// Two seconds of picture and tone, left in dir as v.h264 and a.mp3 so the tests can later decode
// the sources for comparison. gop is the distance between key frames; 1 makes every frame a key
// frame.
Sample makeSample(const TempDir& dir, int gop) {
    int status = 0;
    std::string h264 = dir.path("v.h264").string(), mp3 = dir.path("a.mp3").string();
    // aud=1 is what splitAnnexB depends on: without delimiters it would find no units. The
    // B-frames make decoding order differ from display order, so the frames are handed to the
    // writer in decoding order.
    runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -preset veryfast -g " +
                   std::to_string(gop) + " -bf 2 -pix_fmt yuv420p -x264-params aud=1 -f h264 '" + h264 + "' 2>&1",
               &status);
    // EXPECT, since an ASSERT cannot be used in a function that returns a value. After a failed
    // command the work goes on, and the callers' own checks on the frame lists stop the test.
    EXPECT_EQ(status, 0);
    // The Xing frame and the ID3 tag are switched off so the file consists of sound frames;
    // splitMp3 would take a Xing frame for one of them.
    runCommand("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -t 2 -c:a libmp3lame -b:a 128k -write_xing 0 "
               "-id3v2_version 0 -f mp3 '" + mp3 + "' 2>&1",
               &status);
    EXPECT_EQ(status, 0);
    Sample sample;
    splitAnnexB(slurp(h264), sample);
    splitMp3(slurp(mp3), sample);
    return sample;
}

// One MD5 per decoded frame, in output order. Timestamps and sizes stand in earlier fields and are
// dropped, so an AVI file and a bare stream compare equal when their decoded contents do.
std::vector<std::string> hashes(const std::string& input, const std::string& map) {
    std::istringstream in(runCommand("ffmpeg -v error -i '" + input + "' -map " + map + " -f framemd5 - 2>/dev/null"));
    std::vector<std::string> out;
    // Lines starting with '#' are the framemd5 header; in the rest the hash is the field after the
    // last comma.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    return out;
}

TEST(RealReaders, H264AndMp3DecodeAsTheirSources) {
    REQUIRE_FFMPEG();
    TempDir dir;
    Sample s = makeSample(dir, 10);
    // Two seconds at 25 frames a second. A wrong count here would mean a bad cut, not a fault of
    // the writer.
    ASSERT_EQ(s.videoFrames.size(), 50u);
    // Two seconds at 48 kHz are 96000 samples, about 83 frames of 1152, so 70 leaves room for how
    // the encoder starts and ends.
    ASSERT_GT(s.audioFrames.size(), 70u);
    auto p = makeParam(fourcc("AVI "));
    setVideo(*p, "H264", 320, 240, 25, 1000000);
    setAudio(*p, "MP3 ", 48000, 1, 0, 128000);
    {
        SingleFile f(dir.path("out.avi"), *p);
        // Interleave by time: 1152 samples at 48 kHz is 24 ms, a frame is 40 ms.
        size_t a = 0;
        // An audio frame goes in once its start, a * 24 ms, is no later than the end of the
        // current picture. After picture 0 (40 ms) these are audio frames 0 and 1; frame 2 starts
        // at 48 ms and waits for picture 1.
        for (size_t v = 0; v < s.videoFrames.size(); ++v) {
            ASSERT_EQ(f.video(s.videoFrames[v], s.keyFrames[v]), 0);
            while (a < s.audioFrames.size() && a * 24 <= (v + 1) * 40) {
                int32_t size = int32_t(s.audioFrames[a].size());
                // The list gives the number of MP3 frames in the buffer, then the size of each.
                ASSERT_EQ(f.audio(s.audioFrames[a], {1, size}), 0);
                ++a;
            }
        }
        // Sound that starts after the last picture ends still has to be written, or the audio
        // comparison below would come out short.
        for (; a < s.audioFrames.size(); ++a) f.audio(s.audioFrames[a], {1, int32_t(s.audioFrames[a].size())});
    }
    std::string out = dir.path("out.avi").string();
    int status = 0;
    // Decoding to the null output reads the whole file, and at this log level any text at all is a
    // complaint.
    std::string errors = runCommand("ffmpeg -v error -i '" + out + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    // The count is checked on its own because two failed runs would both give empty lists, which
    // compare equal.
    auto videoOut = hashes(out, "0:v");
    EXPECT_EQ(videoOut.size(), 50u);
    EXPECT_EQ(videoOut, hashes(dir.path("v.h264").string(), "0:v"));
    EXPECT_EQ(hashes(out, "0:a"), hashes(dir.path("a.mp3").string(), "0:a"));
}

TEST(RealReaders, GaviWithLengthPrefixedH264DecodesAsTheSource) {
    REQUIRE_FFMPEG();
    TempDir dir;
    Sample s = makeSample(dir, 12);
    ASSERT_FALSE(s.videoFrames.empty());
    // Turn each access unit into length-prefixed form and take SPS and PPS out
    // of the stream, as an MP4 demuxer would hand them over.
    Bytes spsUnit, ppsUnit;
    std::vector<Bytes> frames;
    for (const Bytes& au : s.videoFrames) {
        // Begin and end offsets of the NAL units inside the access unit, start codes left out.
        std::vector<std::pair<size_t, size_t>> nals;
        for (size_t i = 0; i + 3 <= au.size(); ++i)
            if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
                // A new start code ends the unit before it. A zero just ahead belongs to a
                // four-byte start code and is taken off too: with zeros at 10, 11 and 12 and the
                // one at 13, the match is at i = 11 and the earlier unit ends at 10.
                if (!nals.empty()) nals.back().second = i - ((i > 0 && au[i - 1] == 0) ? 1 : 0);
                // The end is provisional: it stands for the last unit and is overwritten when
                // another start code follows.
                nals.push_back({i + 3, au.size()});
            }
        Bytes out;
        for (auto [b, e] : nals) {
            int type = au[b] & 0x1F;
            Bytes nal(au.begin() + b, au.begin() + e);
            // Parameter sets are kept aside for the extra() call, the latest of each kind winning.
            // The delimiter is dropped.
            if (type == 7) { spsUnit = nal; continue; }
            if (type == 8) { ppsUnit = nal; continue; }
            if (type == 9) continue;
            // The length is big-endian and leaves out its own four bytes: a unit of 300 bytes is
            // preceded by 00 00 01 2C.
            uint32_t n = uint32_t(nal.size());
            out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
            out.insert(out.end(), nal.begin(), nal.end());
        }
        // One frame per access unit, even when units were taken out of it, keeps the index in step
        // with s.keyFrames.
        frames.push_back(out);
    }
    auto p = makeParam(fourcc("GAVI"));
    setVideo(*p, "havc", 320, 240, 25);
    {
        SingleFile f(dir.path("out.avi"), *p);
        // The parameter sets are no longer in the frames, so they are handed over separately
        // before the first one, PPS ahead of SPS in the argument list.
        f.extra(ppsUnit, spsUnit);
        for (size_t v = 0; v < frames.size(); ++v) ASSERT_EQ(f.video(frames[v], s.keyFrames[v]), 0);
    }
    std::string out = dir.path("out.avi").string();
    EXPECT_EQ(runCommand("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
    EXPECT_EQ(hashes(out, "0:v"), hashes(dir.path("v.h264").string(), "0:v"));
}

// Files of 1, 2 and 5 segments (the limit lowered), video alone, with PCM,
// with MP3: the readers read every chunk of every segment, and MediaInfo and
// GStreamer the whole length, the first RIFF's idx1 notwithstanding.
TEST(RealReaders, EverySegmentIsRead) {
    REQUIRE_FFMPEG();
    TempDir dir;
    Sample s = makeSample(dir, 1);
    ASSERT_FALSE(s.videoFrames.empty());
    const int64_t limit = 256 << 10;
    for (const char* audio : {"", "PCM ", "MP3 "}) {
        for (int segments : {1, 2, 5}) {
            SCOPED_TRACE(std::string(*audio ? audio : "video") + ", " + std::to_string(segments));
            auto p = makeParam(fourcc("AVI "));
            setVideo(*p, "H264", 320, 240, 25);
            const std::string kind = audio;
            if (kind == "PCM ") setAudio(*p, "PCM ", 48000, 1, 16, 0);
            if (kind == "MP3 ") setAudio(*p, "MP3 ", 48000, 1, 0, 128000);
            // Set before the file is opened and still in force when it closes, since lowered
            // outlives the inner block.
            SegmentLimit lowered(limit);
            size_t frames = 0, audioChunks = 0;
            {
                SingleFile f(dir.path("f.avi"), *p);
                // The loop below watches the writer's own layout. It stops when the wanted segment
                // is open and at least half full, 131072 bytes on, so the last segment holds real
                // frames yet has not run over into another.
                auto* writer = static_cast<avi::AviWriter*>(f.handle());
                // Frames padded to 20 KB, as large frames go: several a segment.
                while (writer->layout().riffCount < segments ||
                       writer->tell() - writer->layout().riffDataPos < limit / 2) {
                    // The padding follows the last NAL unit, where H.264 allows zero bytes. The
                    // sample's access units have to be smaller than 20000 bytes, because resize
                    // would cut a longer one.
                    Bytes frame = s.videoFrames[frames % s.videoFrames.size()];
                    frame.resize(20000, 0);
                    ASSERT_EQ(f.video(frame, true), 0);
                    if (kind == "PCM ") {
                        ASSERT_EQ(f.audio(Bytes(1920, 0), {}), 0);  // 20 ms of silence: one packet for ffmpeg
                        ++audioChunks;
                    } else if (kind == "MP3 ") {
                        const Bytes& mp3 = s.audioFrames[frames % s.audioFrames.size()];
                        ASSERT_EQ(f.audio(mp3, {1, int32_t(mp3.size())}), 0);
                        ++audioChunks;
                    }
                    ++frames;
                }
                ASSERT_EQ(writer->layout().riffCount, segments);
            }
            std::string path = dir.path("f.avi").string();
            std::string out = runCommand("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
                                         "-of default=noprint_wrappers=1 '" + path + "' 2>&1");
            // Both lines are searched for together, which ties the count to the video stream and
            // not to the audio.
            EXPECT_TRUE(contains(out, "codec_type=video\nnb_read_packets=" + std::to_string(frames))) << out;
            if (audioChunks) {
                EXPECT_TRUE(contains(out, "codec_type=audio\nnb_read_packets=" + std::to_string(audioChunks))) << out;
            }
            int status = 0;
            runCommand("mediainfo --Version >/dev/null 2>&1", &status);
            if (status == 0) {
                EXPECT_EQ(runCommand("mediainfo --Inform='Video;%FrameCount%' '" + path + "'"),
                          std::to_string(frames) + "\n");
            }
            runCommand("gst-discoverer-1.0 --version >/dev/null 2>&1", &status);
            if (status == 0) {
                // The length in whole 40 ms frames: 0:00:0S.mmm.
                char want[64];
                // For 63 frames, 63 / 25 gives 2 seconds and 13 * 40 gives 520 ms: "Duration:
                // 0:00:02.520". The sound, at 20 or 24 ms a frame, is shorter than the picture and
                // does not set the length.
                std::snprintf(want, sizeof want, "Duration: 0:00:%02zu.%03zu", frames / 25, frames % 25 * 40);
                out = runCommand("gst-discoverer-1.0 '" + path + "' 2>&1");
                EXPECT_TRUE(contains(out, want)) << want << "\n" << out;
            }
        }
    }
}

// About 4.5 GiB of video with audio interleaved: five RIFF segments. idx1
// closes RIFF "AVI " with the first segment's chunks; AVIX segments have
// their movi lists only.
TEST(RealReadersLarge, MultiSegmentFileIsWholeAndReadable) {
    REQUIRE_FFMPEG();
    TempDir dir;
    Sample s = makeSample(dir, 1);  // every frame a key frame, so any frame decodes alone
    ASSERT_FALSE(s.videoFrames.empty());
    const size_t frameSize = 4 << 20, frames = 1100, segmentCount = 5;
    auto p = makeParam(fourcc("AVI "));
    setVideo(*p, "H264", 320, 240, 25);
    setAudio(*p, "MP3 ", 48000, 1, 0, 128000);
    size_t audioChunks = 0, firstChunks = 0;
    {
        SingleFile f(dir.path("big.avi"), *p);
        auto* writer = static_cast<avi::AviWriter*>(f.handle());
        Bytes frame(frameSize, 0);  // an access unit, then trailing zero bytes
        for (size_t v = 0; v < frames; ++v) {
            const Bytes& au = s.videoFrames[v % s.videoFrames.size()];
            std::copy(au.begin(), au.end(), frame.begin());
            // The buffer is reused, so what a longer access unit left behind has to be cleared.
            std::fill(frame.begin() + au.size(), frame.end(), 0);
            ASSERT_EQ(f.video(frame.data(), int32_t(frame.size()), true), 0);
            // Asked after the write, because the write itself may open the next segment, and then
            // the chunk is no longer among the first segment's.
            if (writer->layout().riffCount == 1) firstChunks += 1;
            const Bytes& mp3 = s.audioFrames[v % s.audioFrames.size()];
            Bytes two = mp3;
            two.insert(two.end(), mp3.begin(), mp3.end());
            // Two MP3 frames in one call are expected to become two chunks, which is why both
            // counters go up by two.
            ASSERT_EQ(f.audio(two, {2, int32_t(mp3.size()), int32_t(mp3.size())}), 0);
            audioChunks += 2;
            if (writer->layout().riffCount == 1) firstChunks += 2;
        }
    }
    std::string path = dir.path("big.avi").string();
    // Walk the segments without loading the file.
    std::ifstream in(path, std::ios::binary);
    auto read32 = [&](uint64_t at) {
        uint8_t b[4];
        in.seekg(std::streamoff(at));
        in.read(reinterpret_cast<char*>(b), 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
    auto readId = [&](uint64_t at) {
        char b[4];
        in.seekg(std::streamoff(at));
        in.read(b, 4);
        return std::string(b, 4);
    };
    uint64_t fileSize = std::filesystem::file_size(path);
    std::vector<uint64_t> riffs, movis;
    // Each RIFF size leads straight to the next segment, so a wrong size shows as a missing "RIFF"
    // at the next step.
    for (uint64_t at = 0; at < fileSize; at += 8 + uint64_t(read32(at + 4))) {
        ASSERT_EQ(readId(at), "RIFF");
        riffs.push_back(at);
        EXPECT_EQ(readId(at + 8), riffs.size() == 1 ? "AVI " : "AVIX");
        EXPECT_LE(read32(at + 4), uint32_t(avi::segmentLimit + (16 << 20)));
    }
    ASSERT_EQ(riffs.size(), segmentCount);
    // From the start of the list that holds dmlh: 20 bytes of headers, 248 of dmlh data and 8 for
    // the next list's header give 276, where the "movi" ID stands.
    movis.push_back(8582 + 276);
    // In an AVIX segment the ID comes after the RIFF header and type (12 bytes) and the list's own
    // header (8).
    for (size_t k = 1; k < segmentCount; ++k) movis.push_back(riffs[k] + 20);
    for (size_t k = 0; k < segmentCount; ++k) {
        EXPECT_EQ(readId(movis[k]), "movi");
        // The list size is the four bytes before the ID and counts from the ID on, so adding it to
        // the ID's position gives the end.
        uint64_t moviEnd = movis[k] + read32(movis[k] - 4);
        uint64_t segEnd = riffs[k] + 8 + read32(riffs[k] + 4);
        if (k > 0) {
            EXPECT_EQ(moviEnd, segEnd);
        } else {
            EXPECT_EQ(readId(moviEnd), "idx1");
            EXPECT_EQ(read32(moviEnd + 4), 16 * firstChunks);
            EXPECT_EQ(moviEnd + 8 + 16 * firstChunks, segEnd);
            // Its last entry is the first segment's last chunk: standard indexes follow it.
            uint64_t last = moviEnd + 8 + 16 * (firstChunks - 1);
            // idx1 offsets count from the "movi" ID to the chunk's header. The next chunk is
            // therefore past the 8 header bytes, the data, and a pad byte when the length is odd.
            uint64_t after = movis[0] + read32(last + 8) + 8 + read32(last + 12) + (read32(last + 12) & 1);
            EXPECT_EQ(readId(after).substr(0, 2), "ix");
        }
        // The super index entries point at this segment's standard indexes.
        uint32_t firstOffset = UINT32_MAX;
        // Both positions are where the super index data begins, video then audio. Entries follow
        // its 24-byte header at 16 bytes each, so segment k has its offset at 24 + 16 * k.
        for (uint64_t superIndex : {uint64_t(220), uint64_t(88 + 4252 + 122)}) {
            EXPECT_EQ(read32(superIndex + 4), uint32_t(segmentCount));
            uint64_t ix = uint64_t(read32(superIndex + 24 + 16 * k)) | uint64_t(read32(superIndex + 28 + 16 * k)) << 32;
            EXPECT_EQ(readId(ix), superIndex == 220 ? "ix00" : "ix01");
            EXPECT_GT(ix, movis[k]);
            EXPECT_LT(ix, moviEnd);
            // The standard index's base offset is 20 bytes from its chunk header, a 64-bit value
            // read in halves; its first entry is at 32. The smaller first offset is kept, as
            // either stream may open the segment.
            EXPECT_EQ(uint64_t(read32(ix + 20)) | uint64_t(read32(ix + 24)) << 32, movis[k]);
            firstOffset = std::min(firstOffset, read32(ix + 32));
        }
        // Standard index entries point at chunk data, past the 8-byte header, so a chunk at 4 is
        // listed as 12.
        EXPECT_EQ(firstOffset, 12u);  // the first chunk of every segment is at offset 4
    }
    // The totals in the headers count all segments together, not the first alone. The audio length
    // is counted in MP3 frames, one a chunk.
    EXPECT_EQ(read32(48), frames);
    EXPECT_EQ(read32(8582 + 20), frames);
    EXPECT_EQ(read32(88 + 4252 + 52), audioChunks);
    in.close();

    std::string out = runCommand("ffprobe -v error -count_frames -count_packets -show_entries "
                                 "stream=codec_type,nb_read_frames,nb_read_packets -of default=noprint_wrappers=1 '" +
                                 path + "' 2>&1");
    EXPECT_TRUE(contains(out, "codec_type=video\nnb_read_frames=" + std::to_string(frames))) << out;
    EXPECT_TRUE(contains(out, "nb_read_packets=" + std::to_string(audioChunks))) << out;
    // The other readers of the readers' suite, where installed: the whole length.
    int status = 0;
    runCommand("mediainfo --Version >/dev/null 2>&1", &status);
    if (status == 0) {
        EXPECT_EQ(runCommand("mediainfo --Inform='Video;%FrameCount%' '" + path + "'"), std::to_string(frames) + "\n");
    }
    runCommand("gst-discoverer-1.0 --version >/dev/null 2>&1", &status);
    if (status == 0) {
        out = runCommand("gst-discoverer-1.0 '" + path + "' 2>&1");
        EXPECT_TRUE(contains(out, "Duration: 0:00:44.0")) << out;
    }
}

}  // namespace
