// Repair: files cut off as a crash leaves them, completed, and compared byte
// for byte with the file the same host gets by closing right after the last
// chunk that reached the disk whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tools/aviread/AviRead.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "hostkit/Records.h"
#include "hostkit/Text.h"
#include "tools/recovery/Recovery.h"
#include "multistream/MultiStreamMuxer.h"
#include "plugin/EntryPoints.h"
#include "plugin/WriterSetup.h"
#include "tests/TestSupport.h"

using namespace testing_support;
using recovery::RecoveryReport;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

using Verdict = RecoveryReport::Verdict;

struct Call {
    bool video = false;
    Bytes data;
    bool key = false;
    std::vector<int32_t> frames;  // audio frame list, count first; empty for PCM
};

struct Style {
    const char* name;
    bool multi;
    const char* video;  // nullptr: no video stream
    const char* audio;  // nullptr: no audio stream
    int32_t rate, channels, bits, bitrate;
    int32_t audioMin, audioMax;  // bytes of a listed frame, or of a PCM buffer
    int32_t videoMin, videoMax;
    int64_t segmentLimit;  // 0: the writer's own
    int calls;
};

const char (&codec(const char* text))[5] { return *reinterpret_cast<const char(*)[5]>(text); }

std::u16string name16(const fs::path& p) { return wide(p); }

Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    Bytes b(size_t(fs::file_size(p)));
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

void writeBytes(const fs::path& p, const Bytes& b, size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(n));
}

// "" when equal, else where they part.
std::string difference(const Bytes& a, const Bytes& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size());
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return "";
}

// ---- hosts ------------------------------------------------------------------

std::unique_ptr<EncParam> paramOf(const Style& s, bool withVideo, bool withAudio) {
    auto p = makeParam();
    if (s.video && withVideo)
        setVideo(*p, codec(s.video), 320, 240, 25, 4000000);
    else
        setNoVideo(*p);
    if (s.audio && withAudio) setAudio(*p, codec(s.audio), s.rate, s.channels, s.bits, s.bitrate);
    return p;
}

// One file through the plug-in's entry points, in either calling style.
class Host {
public:
    Host(const Style& s, const fs::path& path) : style_(s), name_(name16(path)) {
        SegmentLimit lowered(s.segmentLimit ? s.segmentLimit : avi::segmentLimit);
        const MxqChar* name = hostkit::mxq(name_);
        if (!s.multi) {
            handle_ = plugin::CreateMediaFile(name, paramOf(s, true, true).get());
        } else {
            handle_ = plugin::CreateMediaFileMultiStream();
            if (s.video) plugin::AddStreamInfoMultiStream(handle_, MXQ_STREAM_VIDEO, 1, 0, 0, paramOf(s, true, false).get());
            if (s.audio) plugin::AddStreamInfoMultiStream(handle_, MXQ_STREAM_AUDIO, 1, 1, 1, paramOf(s, false, true).get());
            plugin::InitMediaFileMultiStream(handle_, common::fourcc("AVI "), name);
        }
    }
    ~Host() { close(); }

    avi::AviWriter* writer() const {
        void* w = style_.multi ? static_cast<multistream::MultiStreamMuxer*>(handle_)->writer : handle_;
        return static_cast<avi::AviWriter*>(w);
    }

    // keptFrames: an audio buffer with only its first frames, as the host
    // would have handed it had it stopped there.
    void play(const Call& c, int32_t keptFrames = -1) {
        if (c.video) {
            Bytes copy = c.data;
            VideoSampleDesc d = hostkit::videoSample(copy.data(), int32_t(copy.size()), c.key);
            if (style_.multi)
                plugin::WriteDataMultiStream(handle_, 0, &d, nullptr);
            else
                plugin::WriteVideoData(handle_, &d);
            return;
        }
        std::vector<int32_t> frames = c.frames;
        AudioSampleDesc d = hostkit::audioSample(c.data.data(), int32_t(c.data.size()));
        if (!frames.empty() && keptFrames >= 0 && keptFrames < frames[0]) {
            frames.resize(size_t(keptFrames) + 1);
            frames[0] = keptFrames;
            d.length = 0;
            for (int32_t i = 1; i <= keptFrames; ++i) d.length += frames[size_t(i)];
        }
        const int32_t* list = frames.empty() ? nullptr : frames.data();
        if (style_.multi)
            plugin::WriteDataMultiStream(handle_, 1, &d, list);
        else
            plugin::WriteAudioData(handle_, &d, list);
    }

    void close() {
        if (!handle_) return;
        if (style_.multi)
            plugin::CloseMediaFileMultiStream(handle_);
        else
            plugin::CloseMediaFile(handle_);
        handle_ = nullptr;
    }

private:
    const Style& style_;
    std::u16string name_;
    void* handle_ = nullptr;
};

// ---- scripts ----------------------------------------------------------------

Bytes payload(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i += 4) {
        uint32_t r = rng() | 0x01010101u;  // no zero bytes: no start codes by chance
        std::memcpy(&b[i], &r, std::min<size_t>(4, n - i));
    }
    return b;
}

// Frames whose key-frame flag the bytes tell, as a real encoder's do.
Bytes videoFrame(const std::string& codec, bool key, size_t n, std::mt19937& rng) {
    Bytes head;
    if (codec == "H264")
        head = key ? Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65}
                   : Bytes{0, 0, 0, 1, 0x09, 0x30, 0, 0, 1, 0x41};
    else if (codec == "Xvid")
        head = key ? Bytes{0, 0, 1, 0xB6, 0x10} : Bytes{0, 0, 1, 0xB6, 0x50};
    Bytes rest = payload(rng, n > head.size() ? n - head.size() : 0);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

std::vector<Call> makeScript(const Style& s, uint32_t seed) {
    std::mt19937 rng(seed);
    auto between = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
    std::vector<Call> script;
    int32_t block = s.audio && std::string(s.audio) == "PCM " ? s.channels * s.bits / 8 : 1;
    for (int i = 0; i < s.calls; ++i) {
        // Video, audio, video first: the first audio buffer stands alone, as
        // the MP3 block size wants it.
        bool video = s.video && (!s.audio || i == 0 || i == 2 || (i != 1 && rng() % 3 != 0));
        Call c;
        c.video = video;
        if (video) {
            int32_t n = rng() % 23 == 0 ? 0 : between(s.videoMin, s.videoMax);
            c.key = n > 0 && (i == 0 || rng() % 6 == 0);
            c.data = videoFrame(s.video, c.key, size_t(n), rng);
        } else if (block > 1) {
            c.data = payload(rng, size_t(between(s.audioMin, s.audioMax) / block * block));
        } else {
            int32_t count = between(1, 4);
            c.frames.push_back(count);
            for (int32_t k = 0; k < count; ++k) c.frames.push_back(between(s.audioMin, s.audioMax));
            int32_t total = 0;
            for (int32_t k = 1; k <= count; ++k) total += c.frames[size_t(k)];
            c.data = payload(rng, size_t(total));
        }
        script.push_back(std::move(c));
    }
    return script;
}

// Where every chunk of a complete run ends, and the file as it stood before
// close: all chunks flushed, none of the closing written.
struct Chunk {
    size_t call;
    int32_t frames;  // of the call, up to this chunk
    int64_t start, end;
};
struct Switch {
    int64_t dataEnd;    // the end of the last chunk before it
    int64_t riffStart;  // the new RIFF header
};
struct Trace {
    std::vector<Chunk> chunks;
    std::vector<Switch> switches;
    int64_t firstChunkPos = 0;
    Bytes unclosed;
};

Trace record(const Style& s, const std::vector<Call>& script, const fs::path& path) {
    Trace t;
    Host h(s, path);
    avi::AviWriter* w = h.writer();
    t.firstChunkPos = w->layout().moviDataPos + 4;
    for (size_t i = 0; i < script.size(); ++i) {
        int32_t riffs = w->layout().riffCount;
        int64_t before = w->tell();
        h.play(script[i]);
        if (w->layout().riffCount != riffs) t.switches.push_back({before, w->layout().riffDataPos - 8});
        std::vector<int64_t> sizes;
        if (script[i].video || script[i].frames.empty())
            sizes.push_back(int64_t(script[i].data.size()));
        else
            for (int32_t k = 1; k <= script[i].frames[0]; ++k) sizes.push_back(script[i].frames[size_t(k)]);
        int64_t end = w->tell();
        std::vector<Chunk> call;
        for (size_t k = sizes.size(); k-- > 0;) {
            int64_t start = end - 8 - sizes[k] - (sizes[k] & 1);
            call.push_back({i, int32_t(k + 1), start, end});
            end = start;
        }
        t.chunks.insert(t.chunks.end(), call.rbegin(), call.rend());
    }
    w->flush();
    t.unclosed = slurp(path);
    return t;
}

// The file the host gets by closing after the last chunk that lies whole in
// the first `bytes` bytes.
Bytes reference(const Style& s, const std::vector<Call>& script, const Trace& t, int64_t bytes, const fs::path& path) {
    {
        Host h(s, path);
        const Chunk* last = nullptr;
        for (const Chunk& c : t.chunks)
            if (c.end <= bytes) last = &c;
        if (last) {
            for (size_t i = 0; i < last->call; ++i) h.play(script[i]);
            h.play(script[last->call], last->frames);
        }
    }
    return slurp(path);
}

// Cut points that matter: inside a chunk header, inside data, at a chunk's
// end, around each segment switch, and the unclosed file as it is.
std::vector<int64_t> cutPoints(const Trace& t, std::mt19937& rng) {
    std::vector<int64_t> cuts;
    const size_t n = t.chunks.size();
    for (size_t i : {size_t(0), size_t(1), n / 2, n - 1}) {
        const Chunk& c = t.chunks[i];
        cuts.push_back(c.start + 3);
        if (c.end - c.start > 10) cuts.push_back(c.start + 8 + (c.end - c.start - 8) / 2);
        cuts.push_back(c.end);
    }
    size_t switches = 0;
    for (const Switch& sw : t.switches) {
        if (switches++ == 2) break;
        cuts.push_back(sw.dataEnd + 5);      // inside the standard indexes
        cuts.push_back(sw.riffStart - 5);    // inside the first segment's idx1, or its indexes
        cuts.push_back(sw.riffStart);        // the indexes (and idx1) whole, nothing after them
        cuts.push_back(sw.riffStart + 10);   // inside the AVIX header
        cuts.push_back(sw.riffStart + 24);   // just after the switch
        cuts.push_back(sw.riffStart + 28);   // inside the first chunk header after it
        for (const Chunk& c : t.chunks)
            if (c.start >= sw.riffStart) {
                cuts.push_back(c.end);       // the first chunk after it, whole
                break;
            }
    }
    for (int i = 0; i < 3; ++i) cuts.push_back(t.firstChunkPos + int64_t(rng() % uint64_t(t.unclosed.size() - t.firstChunkPos)));
    cuts.push_back(t.firstChunkPos);
    cuts.push_back(int64_t(t.unclosed.size()));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Repairs `damaged` in place and holds it against `expected`.
void expectRepairedAs(const fs::path& damaged, const Bytes& expected, const std::string& where) {
    SCOPED_TRACE(where);
    std::u16string name = name16(damaged);
    RecoveryReport r = recovery::recoverFile(name.c_str());
    ASSERT_EQ(r.verdict, Verdict::repaired) << r.reason;
    Bytes repaired = slurp(damaged);
    EXPECT_EQ(difference(repaired, expected), "");
    EXPECT_EQ(r.resultBytes, repaired.size());
    EXPECT_EQ(aviread::checkAviFile(damaged.string()), std::vector<std::string>{});
    EXPECT_EQ(recovery::examineFile(name.c_str()).verdict, Verdict::whole);
}

const Style mp3Big = {"h264+mp3, segments", false, "H264", "MP3 ", 32000, 2, 0, 320000, 1200, 1500, 300, 9000, 48 << 10, 90};

const std::vector<Style> styles = {
    // MP3 frames above 1152 bytes: close writes the block size the first buffer gives.
    mp3Big,
    {"multi-stream h264+pcm, segments", true, "H264", "PCM ", 48000, 2, 16, 0, 400, 3000, 200, 7000, 40 << 10, 90},
    {"audio-only ac3, segments", false, nullptr, "AC3 ", 48000, 6, 0, 448000, 700, 1800, 0, 0, 24 << 10, 70},
    // Every call begins a segment, the first one too: its first segment holds nothing.
    {"xvid, a segment a frame", false, "Xvid", nullptr, 0, 0, 0, 0, 0, 0, 1, 3000, 1, 40},
    {"multi-stream h264+mp3, one segment", true, "H264", "MP3 ", 44100, 2, 0, 128000, 300, 1100, 100, 5000, 0, 60},
    // IMA ADPCM frames of one 256-byte block each, one to four a buffer.
    {"xvid+apcm, segments", false, "Xvid", "APCM", 8000, 1, 4, 0, 256, 256, 100, 3000, 20 << 10, 80},
};

TEST(Repair, CutAnywhereGivesTheFileCloseWouldHaveWritten) {
    uint32_t seed = 20240611;
    for (const Style& s : styles) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        auto script = makeScript(s, seed++);
        Trace t = record(s, script, dir.path("full.avi"));
        ASSERT_GT(t.chunks.size(), 10u);
        if (s.segmentLimit) {
            ASSERT_GE(t.switches.size(), 2u);
        }
        std::mt19937 rng(seed);
        for (int64_t cut : cutPoints(t, rng)) {
            Bytes expected = reference(s, script, t, cut, dir.path("ref.avi"));
            writeBytes(dir.path("cut.avi"), t.unclosed, size_t(cut));
            expectRepairedAs(dir.path("cut.avi"), expected, "cut at " + std::to_string(cut));
        }
    }
}

// Files of the earlier layout, whose one idx1 closes the last segment: cut
// anywhere, they are completed as before, to that layout.
TEST(Repair, EarlierLayoutIsCompletedAsBefore) {
    const avi::WriterOptions shipped = plugin::newWriterOptions();
    plugin::newWriterOptions().legacyIndexLast = true;
    uint32_t seed = 20250101;
    for (const Style& s : {styles[0], styles[1], styles[5]}) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        auto script = makeScript(s, seed++);
        Trace t = record(s, script, dir.path("full.avi"));
        ASSERT_GE(t.switches.size(), 2u);
        std::mt19937 rng(seed);
        for (int64_t cut : cutPoints(t, rng)) {
            Bytes expected = reference(s, script, t, cut, dir.path("ref.avi"));
            // No idx1 in RIFF "AVI " once the first segment is over.
            if (cut > t.switches[0].riffStart) {
                aviread::AviFile file = aviread::readAviFile(dir.path("ref.avi").string());
                EXPECT_EQ(file.idx1.segment, file.segments.size() - 1);
            }
            writeBytes(dir.path("cut.avi"), t.unclosed, size_t(cut));
            expectRepairedAs(dir.path("cut.avi"), expected, "cut at " + std::to_string(cut));
        }
    }
    plugin::newWriterOptions() = shipped;
}

// Writes the script through the entry points in a child process, which is
// killed with SIGKILL right after call `killAfter`; the file is what the
// writer's buffer had handed over by then.
void writeAndKill(const Style& s, const std::vector<Call>& script, size_t killAfter, const fs::path& path) {
    int progress[2], ack[2];
    ASSERT_EQ(::pipe(progress), 0);
    ASSERT_EQ(::pipe(ack), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(progress[0]);
        ::close(ack[1]);
        Host* h = new Host(s, path);  // never closed
        char byte = 0;
        for (const Call& c : script) {
            h->play(c);
            if (::write(progress[1], "x", 1) != 1 || ::read(ack[0], &byte, 1) != 1) ::_exit(1);
        }
        ::_exit(1);
    }
    ::close(progress[1]);
    ::close(ack[0]);
    // The child waits for an answer after each call; it gets none after the chosen one.
    bool reached = true;
    char byte = 0;
    for (size_t i = 0; reached && i <= killAfter; ++i) {
        reached = ::read(progress[0], &byte, 1) == 1;
        if (reached && i < killAfter) reached = ::write(ack[1], "a", 1) == 1;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    ::close(ack[1]);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(Repair, KilledWriterGivesTheFileCloseWouldHaveWritten) {
    std::mt19937 pick(77);
    for (const Style& base : {styles[0], styles[1], styles[2], styles[4]}) {
        Style s = base;
        s.calls = s.video ? 500 : 1500;  // megabytes: the buffer reaches the file many times
        s.videoMax *= 3;
        s.segmentLimit = 2 << 20;
        SCOPED_TRACE(s.name);
        TempDir dir;
        auto script = makeScript(s, 99);
        Trace t = record(s, script, dir.path("full.avi"));
        for (int run = 0; run < 2; ++run) {
            size_t killAfter = script.size() / 2 + pick() % (script.size() * 3 / 8);
            ASSERT_NO_FATAL_FAILURE(writeAndKill(s, script, killAfter, dir.path("killed.avi")));
            int64_t onDisk = int64_t(fs::file_size(dir.path("killed.avi")));
            ASSERT_GT(onDisk, t.firstChunkPos) << "nothing reached the file";
            Bytes expected = reference(s, script, t, onDisk, dir.path("ref.avi"));
            expectRepairedAs(dir.path("killed.avi"), expected, "killed after call " + std::to_string(killAfter));
        }
    }
}

// ---- real media ---------------------------------------------------------------

bool haveFfmpeg() {
    int status = 0;
    runCommand("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1", &status);
    return status == 0;
}

// H.264 access units (made with delimiters) and MPEG-1 layer III frames,
// cut from the ffmpeg CLI's output as a host would hand them over.
void realMedia(const TempDir& dir, std::vector<Call>& video, std::vector<Bytes>& mp3) {
    std::string h264 = dir.path("v.h264").string(), a = dir.path("a.mp3").string();
    runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -preset veryfast -g 20 "
               "-bf 2 -pix_fmt yuv420p -x264-params aud=1 -f h264 '" + h264 + "' 2>&1");
    runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=48000 -t 3 -c:a libmp3lame -b:a 128k "
               "-write_xing 0 -id3v2_version 0 '" + a + "' 2>&1");
    Bytes s = slurp(h264);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) starts.push_back(i);
    starts.push_back(s.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        Call c;
        c.video = true;
        c.data.assign(s.begin() + long(starts[k]), s.begin() + long(starts[k + 1]));
        for (size_t i = 0; i + 3 < c.data.size(); ++i)
            if (c.data[i] == 0 && c.data[i + 1] == 0 && c.data[i + 2] == 1 && (c.data[i + 3] & 0x1F) == 5) c.key = true;
        video.push_back(std::move(c));
    }
    Bytes m = slurp(a);
    for (size_t i = 0; i + 4 <= m.size();) {
        if (m[i] != 0xFF || (m[i + 1] & 0xFE) != 0xFA || (m[i + 2] >> 4) != 9 || ((m[i + 2] >> 2) & 3) != 1) {
            ++i;
            continue;
        }
        size_t length = 144 * 128000 / 48000 + ((m[i + 2] >> 1) & 1);  // 128 kbit/s at 48 kHz
        if (i + length > m.size()) break;
        mp3.emplace_back(m.begin() + long(i), m.begin() + long(i + length));
        i += length;
    }
}

TEST(Repair, RealReadersReadEveryFrameOfARepairedFile) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    std::vector<Call> video;
    std::vector<Bytes> mp3;
    realMedia(dir, video, mp3);
    ASSERT_GT(video.size(), 60u);
    ASSERT_GT(mp3.size(), 100u);
    // Interleaved by time: the audio frames (24 ms) that end before each video frame (40 ms).
    std::vector<Call> script;
    size_t nextAudio = 0;
    for (size_t v = 0; v < video.size(); ++v) {
        script.push_back(video[v]);
        Call c;
        c.frames.push_back(0);
        while (nextAudio < mp3.size() && (nextAudio + 1) * 24 <= (v + 1) * 40) {
            c.data.insert(c.data.end(), mp3[nextAudio].begin(), mp3[nextAudio].end());
            c.frames.push_back(int32_t(mp3[nextAudio++].size()));
            ++c.frames[0];
        }
        if (c.frames[0] > 0) script.push_back(std::move(c));
    }
    Style s = {"real h264+mp3", false, "H264", "MP3 ", 48000, 2, 0, 128000, 0, 0, 0, 0, 0, 0};
    Trace t = record(s, script, dir.path("full.avi"));
    // Cut inside a video frame past the middle: the key flags of every kept
    // frame are told from the bytes.
    int64_t cut = 0;
    for (const Chunk& c : t.chunks)
        if (c.start > int64_t(t.unclosed.size() * 3 / 5) && script[c.call].video) {
            cut = c.start + 100;
            break;
        }
    ASSERT_GT(cut, 0);
    Bytes expected = reference(s, script, t, cut, dir.path("ref.avi"));
    writeBytes(dir.path("cut.avi"), t.unclosed, size_t(cut));
    expectRepairedAs(dir.path("cut.avi"), expected, "real media");

    RecoveryReport again = recovery::examineFile(name16(dir.path("cut.avi")).c_str());
    std::string out = runCommand("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames "
                                 "-of default=noprint_wrappers=1 '" + dir.path("cut.avi").string() + "' 2>&1");
    EXPECT_NE(out.find("codec_type=video\nnb_read_frames=" + std::to_string(again.videoFrames) + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("codec_type=audio\nnb_read_frames=" + std::to_string(again.audioChunks) + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_GT(again.videoFrames, video.size() / 2);
}

// ---- what is refused, and what is whole ------------------------------------------

// A damaged file: its first bytes, and pieces far past them with holes
// between, so that a file of gigabytes takes no room on the disk.
struct Piece {
    uint64_t at;
    Bytes bytes;
};
struct Image {
    Bytes head;
    std::vector<Piece> far;
    uint64_t length;
    Image(Bytes b) : head(std::move(b)), length(head.size()) {}
};

void writeImage(const fs::path& p, const Image& image) {
    writeBytes(p, image.head, image.head.size());
    fs::resize_file(p, image.length);
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    for (const Piece& piece : image.far) {
        f.seekp(std::streamoff(piece.at));
        f.write(reinterpret_cast<const char*>(piece.bytes.data()), std::streamsize(piece.bytes.size()));
    }
}

// "" when the file holds the image, else where it parts; holes are not read.
std::string differenceFrom(const fs::path& p, const Image& image) {
    if (fs::file_size(p) != image.length) return "the file has " + std::to_string(fs::file_size(p)) + " bytes";
    std::ifstream f(p, std::ios::binary);
    auto at = [&](uint64_t pos, size_t n) {
        Bytes b(n);
        f.seekg(std::streamoff(pos));
        f.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
        return b;
    };
    std::string d = difference(at(0, image.head.size()), image.head);
    for (const Piece& piece : image.far)
        if (d.empty() && !(d = difference(at(piece.at, piece.bytes.size()), piece.bytes)).empty())
            d += " of the piece at " + std::to_string(piece.at);
    return d;
}

struct Damage {
    const char* name;
    std::function<Image(const Trace&)> make;
    const char* reasonPart;
};

// In the audio stream list: the strh data (its fccType first), and the
// format block's data behind it.
size_t audioHeader(const Bytes& b) { return findId(b, "auds"); }
size_t audioFormatData(const Bytes& b) { return audioHeader(b) + 56 + 8; }

void store(Bytes& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(Repair, RefusesWhatItCannotRepairWithoutTouchingIt) {
    TempDir dir;
    Style s = mp3Big;
    auto script = makeScript(s, 5);
    Trace t = record(s, script, dir.path("full.avi"));
    ASSERT_GE(t.switches.size(), 2u);
    auto cutAt = [](const Bytes& b, int64_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
    // Past the second switch: the first two segments count as finished.
    int64_t afterSecond = t.switches[1].riffStart + 24 + 100;
    const uint64_t firstIndex = uint64_t(t.switches[0].dataEnd);
    const size_t videoSuper = 220;
    Bytes wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    wave.resize(44);
    // Files of other kinds: one whose first segment holds nothing (video
    // only), IMA ADPCM, and AC-3 alone, whose chunks are never read.
    auto traceOf = [&](const Style& style, const char* name) {
        return record(style, makeScript(style, 6), dir.path(name));
    };
    Trace emptyFirst = traceOf(styles[3], "xvid.avi"), ima = traceOf(styles[5], "apcm.avi"),
          ac3 = traceOf(styles[2], "ac3.avi");
    // AC-3 chunks claimed after the first ones, data left as holes: the file
    // runs past 4 GiB, with the last chunk ending at `end`, or at the last
    // even size below it.
    auto ac3Past4GiB = [&](uint64_t end) {
        Image image(cutAt(ac3.unclosed, ac3.chunks[2].end));
        for (uint64_t at = image.head.size(); at + 8 < end;) {
            uint32_t n = uint32_t(std::min<uint64_t>(end - at - 8, 0x7FFFFFF0) & ~uint64_t(1));
            Bytes header = {'0', '0', 'w', 'b', 0, 0, 0, 0};
            store(header, 4, n, 4);
            image.far.push_back({at, header});
            at += 8 + n;
            image.length = at;
        }
        return image;
    };
    const uint64_t riffDataPos = 8, past32Bits = riffDataPos + 0xFFFFFFFFull;
    const std::vector<Damage> cases = {
        {"empty", [](const Trace&) { return Bytes{}; }, "header area is cut short"},
        {"text", [](const Trace&) { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, "not an AVI file of this writer"},
        {"wave", [&](const Trace&) { return wave; }, "not an AVI file of this writer"},
        {"riff header only", [&](const Trace& tr) { return cutAt(tr.unclosed, 10); }, "header area is cut short"},
        {"inside the stream lists", [&](const Trace& tr) { return cutAt(tr.unclosed, 5000); }, "header area is cut short"},
        {"movi fourcc cut", [&](const Trace& tr) { return cutAt(tr.unclosed, tr.firstChunkPos - 2); }, "header area is cut short"},
        {"an extra stream list", [&](const Trace& tr) {
             Bytes b = tr.unclosed;
             b[56] = 3;  // avih dwStreams
             return b;
         }, "avih counts another number of streams"},
        {"finished segment, index changed", [&](const Trace& tr) {
             Bytes b = cutAt(tr.unclosed, afterSecond);
             b[firstIndex + 32 + 4] ^= 1;  // the first entry's size
             return b;
         }, "does not list its chunks"},
        {"finished segment, super index changed", [&](const Trace& tr) {
             Bytes b = cutAt(tr.unclosed, afterSecond);
             b[videoSuper + 24 + 12] ^= 1;  // segment 1's duration
             return b;
         }, "super index entry of segment 1"},
        {"a stream header without a rate", [&](const Trace& tr) {
             Bytes b = cutAt(tr.unclosed, afterSecond);
             std::memset(&b[108 + 24], 0, 4);  // the video strh's dwRate
             return b;
         }, "zero dwScale or dwRate"},
        {"finished segment, super index entry of a stream without chunks there", [&](const Trace&) {
             Bytes b = cutAt(emptyFirst.unclosed, emptyFirst.switches[2].riffStart + 30);
             b[videoSuper + 24] = 0x10;  // segment 1's offset
             return b;
         }, "lists an index of a stream without chunks there"},
        {"IMA ADPCM chunks of partial blocks", [&](const Trace&) {
             Bytes b = cutAt(ima.unclosed, ima.chunks[10].end);
             store(b, audioFormatData(b) + 12, 100, 2);  // nBlockAlign 256 becomes 100
             return b;
         }, "IMA ADPCM chunk of 256 bytes at offset"},
        {"a segment past 4 GiB", [&](const Trace&) { return ac3Past4GiB(past32Bits + 20); },
         "segment 1 runs past 4 GiB"},
        // Its chunks fit, the indexes close adds do not.
        {"a segment that would pass 4 GiB once closed", [&](const Trace&) { return ac3Past4GiB(past32Bits - 16); },
         "segment 1 would end past 4 GiB once closed"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Image before = d.make(t);
        fs::path file = dir.path("damaged.avi"), out = dir.path("out.avi");
        writeImage(file, before);
        fs::remove(out);
        RecoveryReport r = recovery::recoverFile(name16(file).c_str(), name16(out).c_str());
        EXPECT_EQ(r.verdict, Verdict::refused);
        EXPECT_NE(r.reason.find(d.reasonPart), std::string::npos) << r.reason;
        EXPECT_FALSE(fs::exists(out));
        r = recovery::recoverFile(name16(file).c_str());
        EXPECT_EQ(r.verdict, Verdict::refused);
        EXPECT_EQ(differenceFrom(file, before), "");
    }
}

// Audio counted as readers count it: IMA ADPCM in blocks (told half as long
// here, two a chunk), a stream with a sample size in samples (an AC-3 header
// given one longer than any chunk). One segment: the writer's counts in a
// finished one are its own.
TEST(Repair, CountsAudioAsReadersDo) {
    struct Case {
        const char* name;
        Style style;
        std::function<void(Bytes&)> patch;
        uint32_t unitsPerChunk;
    };
    const Case cases[] = {
        {"IMA ADPCM, blocks of 128 bytes", styles[5], [](Bytes& b) { store(b, audioFormatData(b) + 12, 128, 2); }, 2},
        {"AC-3 with a sample size", styles[2], [](Bytes& b) { store(b, audioHeader(b) + 44, 1 << 16, 4); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Style s = c.style;
        s.segmentLimit = 0;
        Trace t = record(s, makeScript(s, 8), dir.path("full.avi"));
        fs::path file = dir.path("d.avi");
        Bytes b(t.unclosed.begin(), t.unclosed.begin() + long(t.chunks[t.chunks.size() / 2].end));
        c.patch(b);
        writeBytes(file, b, b.size());
        RecoveryReport r = recovery::recoverFile(name16(file).c_str());
        ASSERT_EQ(r.verdict, Verdict::repaired) << r.reason;
        EXPECT_GT(r.audioChunks, 5u);
        EXPECT_EQ(r.audioCount, c.unitsPerChunk * r.audioChunks);
        EXPECT_EQ(aviread::checkAviFile(file.string()), std::vector<std::string>{});
        EXPECT_EQ(recovery::examineFile(name16(file).c_str()).verdict, Verdict::whole);
    }
}

TEST(Repair, WholeFileIsReportedWholeAndLeftAsItWas) {
    TempDir dir;
    for (const Style& s : {styles[0], styles[3]}) {
        SCOPED_TRACE(s.name);
        auto script = makeScript(s, 11);
        fs::path file = dir.path("whole.avi");
        Bytes closed = reference(s, script, record(s, script, dir.path("full.avi")), INT64_MAX, file);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
        auto stamp = fs::last_write_time(file);
        RecoveryReport r = recovery::recoverFile(name16(file).c_str());
        EXPECT_EQ(r.verdict, Verdict::whole) << r.reason;
        EXPECT_EQ(difference(slurp(file), closed), "");
        EXPECT_EQ(fs::last_write_time(file), stamp);
        r = recovery::recoverFile(name16(file).c_str(), name16(dir.path("copy.avi")).c_str(), true);
        EXPECT_EQ(r.verdict, Verdict::whole);
        EXPECT_EQ(difference(slurp(dir.path("copy.avi")), closed), "");
    }
}

// Cut off inside close itself: the counts never written; or an idx1 entry
// that is not the one close writes. Not whole; closed again.
TEST(Repair, FileWhoseCloseWasCutShortIsClosedAgain) {
    TempDir dir;
    const Style& s = styles[0];
    auto script = makeScript(s, 12);
    Bytes closed = reference(s, script, record(s, script, dir.path("full.avi")), INT64_MAX, dir.path("ref.avi"));
    const uint64_t idx1 = aviread::readAviFile(dir.path("ref.avi").string()).idx1.pos;
    const std::vector<std::pair<const char*, size_t>> damages = {
        {"avih dwTotalFrames", 48},
        {"an idx1 entry's chunk id", size_t(idx1) + 8 + 16 * 5},
    };
    for (auto& [name, at] : damages) {
        Bytes damaged = closed;
        std::memset(&damaged[at], 0, 4);
        writeBytes(dir.path("d.avi"), damaged, damaged.size());
        expectRepairedAs(dir.path("d.avi"), closed, name);
    }
}

std::vector<std::string> tempFiles(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path(".")))
        if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
    return names;
}

// The new file: never the damaged file under another name, never over an
// existing one unless asked; written beside its name and renamed when complete.
TEST(Repair, NewFileIsNeverTheFileItselfNorReplacesUnasked) {
    TempDir dir;
    const Style& s = styles[0];
    auto script = makeScript(s, 31);
    Trace t = record(s, script, dir.path("full.avi"));
    int64_t cut = t.chunks[t.chunks.size() / 2].start + 5;
    Bytes expected = reference(s, script, t, cut, dir.path("ref.avi"));
    fs::path damaged = dir.path("d.avi"), notes = dir.path("notes.txt");
    writeBytes(damaged, t.unclosed, size_t(cut));
    fs::create_hard_link(damaged, dir.path("hard.avi"));
    fs::create_symlink(damaged, dir.path("link.avi"));
    const Bytes before = slurp(damaged), text = {'n', 'o', 't', 'e', 's'};
    writeBytes(notes, text, text.size());
    struct Case {
        const char* name;
        fs::path out;
        bool replace;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the same name", damaged, true, "the new file is the damaged file itself"},
        {"another spelling", dir.path(".") / "d.avi", true, "the new file is the damaged file itself"},
        {"a hard link", dir.path("hard.avi"), true, "the new file is the damaged file itself"},
        {"a symbolic link", dir.path("link.avi"), true, "the new file is the damaged file itself"},
        {"an existing file", notes, false, "the new file exists already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryReport r = recovery::recoverFile(name16(damaged).c_str(), name16(c.out).c_str(), c.replace);
        EXPECT_EQ(r.verdict, Verdict::refused);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(difference(slurp(damaged), before), "");
        EXPECT_EQ(difference(slurp(notes), text), "");
        EXPECT_EQ(tempFiles(dir), std::vector<std::string>{});
    }
    RecoveryReport r = recovery::recoverFile(name16(damaged).c_str(), name16(notes).c_str(), true);
    EXPECT_EQ(r.verdict, Verdict::repaired) << r.reason;
    EXPECT_EQ(difference(slurp(notes), expected), "");
    EXPECT_EQ(r.resultBytes, expected.size());
    EXPECT_EQ(difference(slurp(damaged), before), "");
    EXPECT_EQ(tempFiles(dir), std::vector<std::string>{});
}

// A writer that still has its file open holds the lock: repairing the file
// then and letting the writer go on would leave a file of neither kind.
TEST(Repair, FileAWriterHasOpenIsRefused) {
    TempDir dir;
    const Style& s = styles[0];
    auto script = makeScript(s, 32);
    fs::path open = dir.path("open.avi"), out = dir.path("out.avi");
    {
        Host h(s, open);
        for (size_t i = 0; i < script.size() / 2; ++i) h.play(script[i]);
        h.writer()->flush();
        const Bytes before = slurp(open);
        ASSERT_GT(before.size(), 0u);
        const std::u16string out16 = name16(out);
        for (const char16_t* target : {static_cast<const char16_t*>(nullptr), out16.c_str()}) {
            RecoveryReport r = recovery::recoverFile(name16(open).c_str(), target);
            EXPECT_EQ(r.verdict, Verdict::refused);
            EXPECT_EQ(r.reason, "a writer still has it open (the file is locked)");
        }
        RecoveryReport r = recovery::examineFile(name16(open).c_str());
        EXPECT_EQ(r.verdict, Verdict::refused);
        EXPECT_EQ(r.reason, "a writer still has it open (the file is locked)");
        EXPECT_EQ(difference(slurp(open), before), "");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(tempFiles(dir), std::vector<std::string>{});
    }
    EXPECT_EQ(recovery::examineFile(name16(open).c_str()).verdict, Verdict::whole);
}

// Damage with whole chunks of the file after it: a cut there would lose
// them, so repair refuses, in place and into a new file, naming where the
// damage begins. A tail that holds no whole chunk, as a crash leaves it,
// and indexes close writes again are still cut and completed.
TEST(Repair, NeverCutsOffWholeChunksThatFollowDamage) {
    TempDir dir;
    struct Source {
        Style style;
        std::vector<Call> script;
        Trace trace;
        Bytes closed;
    };
    // Long enough for 64 KiB of damage a third of the way in.
    auto source = [&](Style s, uint32_t seed) {
        s.calls = 240;
        Source src{s, makeScript(s, seed), {}, {}};
        src.trace = record(s, src.script, dir.path("full.avi"));
        src.closed = reference(s, src.script, src.trace, INT64_MAX, dir.path("closed.avi"));
        return src;
    };
    const Source oneSegment = source(styles[4], 41), segments = source(mp3Big, 42);
    // The file to repair, and where the walk meets the damage (-1: none to
    // refuse, the repair gives `expected`).
    struct Made {
        Bytes file;
        int64_t damageAt = -1;
        Bytes expected;
    };
    auto chunkFrom = [](const Trace& t, size_t at) {
        for (const Chunk& c : t.chunks)
            if (size_t(c.start) >= at) return c;
        return t.chunks.back();
    };
    auto idChanged = [&](const Source& src, Bytes b) {
        Chunk c = chunkFrom(src.trace, b.size() / 3);
        b[size_t(c.start)] = 'X';
        return Made{b, c.start, {}};
    };
    // From inside a chunk on: the walk stops at the next chunk or index it meets.
    auto zeroed = [&](const Source& src, Bytes b) {
        size_t from = size_t(chunkFrom(src.trace, b.size() / 3).start) + 20, n = size_t(64) << 10;
        EXPECT_LT(from + n, b.size() * 2 / 3);
        n = std::min(n, b.size() - from);
        std::memset(&b[from], 0, n);
        int64_t stop = chunkFrom(src.trace, from).start;
        for (const Switch& sw : src.trace.switches)
            if (sw.dataEnd >= int64_t(from)) stop = std::min(stop, sw.dataEnd);
        return Made{b, stop, {}};
    };
    // The unclosed file cut inside a chunk three quarters in, as a crash leaves it.
    auto crashCut = [](const Source& src) {
        const Trace& t = src.trace;
        const Chunk* c = &t.chunks[t.chunks.size() * 3 / 4];
        while (c->end - c->start < 20) ++c;
        return Bytes(t.unclosed.begin(), t.unclosed.begin() + (c->start + c->end) / 2);
    };
    auto lastOf = [](const Bytes& b, const char* id) {
        auto at = std::find_end(b.begin(), b.end(), id, id + 4);
        return at == b.end() ? size_t(0) : size_t(at - b.begin());
    };
    struct Case {
        const char* name;
        std::function<Made()> make;
    };
    const std::vector<Case> cases = {
        {"closed, a chunk id changed a third of the way in", [&] { return idChanged(oneSegment, oneSegment.closed); }},
        {"closed, segments, a chunk id changed", [&] { return idChanged(segments, segments.closed); }},
        {"closed, 64 KiB zeroed", [&] { return zeroed(oneSegment, oneSegment.closed); }},
        {"closed, segments, 64 KiB zeroed across a segment switch", [&] { return zeroed(segments, segments.closed); }},
        {"closed, a chunk's size changed to run past the end", [&] {
             Made m = idChanged(oneSegment, oneSegment.closed);
             m.file[size_t(m.damageAt)] = '0';
             store(m.file, size_t(m.damageAt) + 4, 0x7FFFFFF0, 4);
             return m;
         }},
        {"closed, the last chunk's id changed: only the indexes follow", [&] {
             Bytes b = oneSegment.closed;
             int64_t at = oneSegment.trace.chunks.back().start;
             b[size_t(at)] = 'X';
             return Made{b, at, {}};
         }},
        {"crash-cut, a chunk id changed before its last whole chunks", [&] { return idChanged(oneSegment, crashCut(oneSegment)); }},
        {"crash-cut, segments, 64 KiB zeroed", [&] { return zeroed(segments, crashCut(segments)); }},
        // What a crash leaves, and what close writes again: no chunk is lost.
        {"crash-cut at a chunk's end, zeros after it", [&] {
             const Chunk& c = segments.trace.chunks[segments.trace.chunks.size() * 2 / 3];
             Bytes b(segments.trace.unclosed.begin(), segments.trace.unclosed.begin() + c.end);
             b.resize(b.size() + (64 << 10));
             return Made{b, -1, reference(segments.style, segments.script, segments.trace, c.end, dir.path("ref.avi"))};
         }},
        {"closed, the idx1 id changed", [&] {
             Made m{oneSegment.closed, -1, oneSegment.closed};
             m.file[lastOf(m.file, "idx1")] = 'X';
             return m;
         }},
        {"closed, the last standard index's id changed", [&] {
             Made m{oneSegment.closed, -1, oneSegment.closed};
             m.file[std::max(lastOf(m.file, "ix00"), lastOf(m.file, "ix01"))] = 'X';
             return m;
         }},
    };
    const fs::path file = dir.path("damaged.avi"), out = dir.path("out.avi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made m = c.make();
        for (bool intoNew : {true, false}) {
            SCOPED_TRACE(intoNew ? "-o" : "in place");
            writeBytes(file, m.file, m.file.size());
            fs::remove(out);
            RecoveryReport r = recovery::recoverFile(name16(file).c_str(), intoNew ? name16(out).c_str() : nullptr);
            if (m.damageAt < 0) {
                ASSERT_EQ(r.verdict, Verdict::repaired) << r.reason;
                EXPECT_EQ(difference(slurp(intoNew ? out : file), m.expected), "");
                continue;
            }
            EXPECT_EQ(r.verdict, Verdict::refused);
            EXPECT_EQ(r.refusal, RecoveryReport::Refusal::damageInside) << r.reason;
            EXPECT_EQ(r.damageAt, uint64_t(m.damageAt)) << r.reason;
            EXPECT_GT(r.chunksAfterDamageAt, r.damageAt);
            EXPECT_NE(r.reason.find("damaged at byte " + std::to_string(m.damageAt) + " "), std::string::npos) << r.reason;
            EXPECT_EQ(difference(slurp(file), m.file), "");
            EXPECT_FALSE(fs::exists(out));
            EXPECT_EQ(tempFiles(dir), std::vector<std::string>{});
        }
    }
}

// ---- the command ----------------------------------------------------------------

#ifdef MXMUX_PATH
TEST(Repair, MxmuxRepairInPlaceAndIntoANewFile) {
    TempDir dir;
    const Style& s = styles[0];
    auto script = makeScript(s, 21);
    Trace t = record(s, script, dir.path("full.avi"));
    int64_t cut = t.chunks[t.chunks.size() / 2].start + 5;
    Bytes expected = reference(s, script, t, cut, dir.path("ref.avi"));
    fs::path damaged = dir.path("d.avi"), out = dir.path("o.avi");
    auto mxmux = [&](const std::string& args, int& status) {
        return runCommand(std::string(MXMUX_PATH) + " repair " + args + " 2>&1", &status);
    };
    int status = -1;

    writeBytes(damaged, t.unclosed, size_t(cut));
    std::string text = mxmux("'" + damaged.string() + "' -o '" + out.string() + "'", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("repaired"), std::string::npos) << text;
    EXPECT_NE(text.find("cut:"), std::string::npos) << text;
    EXPECT_EQ(difference(slurp(out), expected), "");
    EXPECT_EQ(difference(slurp(damaged), Bytes(t.unclosed.begin(), t.unclosed.begin() + long(cut))), "");

    text = mxmux("'" + damaged.string() + "'", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(difference(slurp(damaged), expected), "");

    text = mxmux("'" + damaged.string() + "'", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("whole"), std::string::npos) << text;

    writeBytes(damaged, t.unclosed, 300);
    text = mxmux("'" + damaged.string() + "'", status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("cut short"), std::string::npos) << text;
    EXPECT_NE(text.find("nothing was written"), std::string::npos) << text;
    EXPECT_EQ(fs::file_size(damaged), 300u);

    text = mxmux("", status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << text;
}
// What repair will not cut, and an AVI file of another writer: exit 1,
// nothing written, and the sentence gives the conversion that saves it.
TEST(Repair, MxmuxSaysHowToSaveWhatItRefuses) {
    TempDir dir;
    const Style& s = styles[4];
    auto script = makeScript(s, 51);
    Bytes closed = reference(s, script, record(s, script, dir.path("full.avi")), INT64_MAX, dir.path("closed.avi"));
    const size_t damageAt = findId(closed, "00dc", closed.size() / 3);
    closed[damageAt] = 'X';
    writeBytes(dir.path("damaged.avi"), closed, closed.size());
    struct Case {
        const char* name;
        fs::path file;
        std::vector<std::string> says;
    };
    std::vector<Case> cases = {{"damage with whole chunks after it", dir.path("damaged.avi"),
                                {"damaged at byte " + std::to_string(damageAt) + " ", "which reads on past the damage"}}};
    const fs::path cam = dir.path("cam.avi");
    if (haveFfmpeg()) {
        runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=r=48000:d=4 "
                   "-c:v mjpeg -c:a pcm_s16le '" + cam.string() + "' 2>&1");
        Bytes b = slurp(cam);
        writeBytes(cam, b, b.size() * 2 / 3);
        cases.push_back({"an AVI file of another writer, cut short", cam,
                         {"not an AVI file of this writer: ", "which reads it as far as it goes"}});
    }
    const fs::path out = dir.path("o.avi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = slurp(c.file);
        for (const std::string& target : {std::string(), " -o '" + out.string() + "'"}) {
            int status = -1;
            std::string text = runCommand(std::string(MXMUX_PATH) + " repair '" + c.file.string() + "'" + target + " 2>&1", &status);
            EXPECT_EQ(WEXITSTATUS(status), 1) << text;
            for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
            EXPECT_NE(text.find("; nothing was written; "), std::string::npos) << text;
            EXPECT_NE(text.find("convert it (mxmux " + c.file.string() + " -o saved.avi)"), std::string::npos) << text;
            EXPECT_EQ(difference(slurp(c.file), before), "");
            EXPECT_FALSE(fs::exists(out));
        }
    }
    if (cases.size() < 2) return;
    // The conversion the sentence gives reads the foreign file as far as it goes.
    runCommand("cd '" + dir.path(".").string() + "' && " + MXMUX_PATH + " cam.avi -o saved.avi 2>&1");
    std::string frames = runCommand("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                                    "-of csv=p=0 '" + dir.path("saved.avi").string() + "' 2>&1");
    EXPECT_GT(std::atoi(frames.c_str()), 50) << frames;
}
#endif

}  // namespace
