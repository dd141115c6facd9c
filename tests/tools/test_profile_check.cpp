// The players' profile check on "DIVX" files the plug-in writes from
// hand-made MPEG-4 Part 2 frames and MP3 frames: each thing a profile
// forbids is named, with its frame, and nothing else is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Mpeg4Streams.h"
#include "tests/TestSupport.h"
#include "tools/aviread/AviRead.h"
#include "tools/aviread/ProfileCheck.h"

namespace {

using namespace testing_support;

struct Stream {
    VolOptions vol = {};
    double fps = 25;
    // Frames in decode order: I, P, B, and N for a not-coded placeholder.
    // With packed set, a B right after a reference frame goes into that
    // frame's chunk and an N takes its place after the run, as packing
    // encoders store them.
    std::string frames = "IPPPPPPPPPIPPPPPPPPP";
    bool packed = true;
    size_t frameBytes = 2000;  // each chunk, headers and filler
    std::vector<uint32_t> mp3Kbits = {128};  // one frame each, cycled
    int32_t channels = 2, sampleRate = 44100;  // as the audio format declares them
    bool video = true;  // else the MP3 frames alone, as long
};

std::vector<std::vector<uint8_t>> chunks(const Stream& s) {
    std::vector<std::vector<uint8_t>> out;
    auto add = [&](std::vector<uint8_t>& chunk, char type) {
        std::vector<uint8_t> vop = makeVop(type == 'N' ? 'P' : type, type != 'N', s.vol.resolution);
        chunk.insert(chunk.end(), vop.begin(), vop.end());
    };
    for (size_t i = 0; i < s.frames.size(); ++i) {
        std::vector<uint8_t> chunk;
        char type = s.frames[i];
        if (type == 'I') chunk = makeVol(s.vol);
        add(chunk, type);
        bool packNext = s.packed && type != 'B' && type != 'N' && i + 1 < s.frames.size() && s.frames[i + 1] == 'B';
        if (packNext) {
            chunk.resize(chunk.size() + 40, 0x55);
            add(chunk, 'B');
            ++i;
        }
        chunk.resize(std::max(chunk.size(), s.frameBytes), 0x55);
        out.push_back(chunk);
        if (packNext) {
            while (i + 1 < s.frames.size() && s.frames[i + 1] == 'B') {
                std::vector<uint8_t> b;
                add(b, 'B');
                b.resize(s.frameBytes, 0x55);
                out.push_back(b);
                ++i;
            }
            std::vector<uint8_t> n;
            add(n, 'N');
            out.push_back(n);
        }
    }
    return out;
}

void write(const std::filesystem::path& path, const Stream& s) {
    auto param = makeParam(fourcc("DIVX"));
    if (s.video)
        setVideo(*param, "DIVX", int32_t(s.vol.width), int32_t(s.vol.height), s.fps);
    else
        param->noVideo = 1;
    if (!s.mp3Kbits.empty()) setAudio(*param, "MP3 ", s.sampleRate, s.channels, 16, int32_t(s.mp3Kbits[0] * 1000));
    SingleFile file(path, *param);
    ASSERT_NE(file.handle(), nullptr);
    double audioSeconds = 0, frameSeconds = 1 / s.fps;
    size_t mp3Frames = 0;
    std::vector<std::vector<uint8_t>> video = chunks(s);
    for (size_t i = 0; i < video.size(); ++i) {
        if (s.video) {
            ASSERT_EQ(file.video(video[i], i == 0), 0);
        }
        // MP3 frames of 1152 samples at 44.1 kHz, up to the video's time.
        while (!s.mp3Kbits.empty() && audioSeconds < double(i + 1) * frameSeconds) {
            std::vector<uint8_t> frame = makeMp3Frame(s.mp3Kbits[mp3Frames++ % s.mp3Kbits.size()]);
            ASSERT_EQ(file.audio(frame, {1, int32_t(frame.size())}), 0);
            audioSeconds += 1152.0 / 44100;
        }
    }
}

struct Case {
    const char* name;
    const char* profile;
    Stream stream;
    std::vector<std::string> named;  // each in its own violation line, and no others
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"plain, packed B-frames one at a time", "home-theater",
                 {.frames = "IPBPBPBPPPIPPBPPBPPP"}, {}});
    c.push_back({"handheld size and rate", "handheld", {.vol = {.width = 176, .height = 144}, .fps = 15,
                 .frames = "IPPPPPPPPPPPPPP", .frameBytes = 500}, {}});
    c.push_back({"QPEL on", "home-theater", {.vol = {.verid = 2, .qpel = true}},
                 {"quarter-pel motion compensation from frame 0 (0.000 s)"}});
    c.push_back({"GMC on", "home-theater", {.vol = {.verid = 2, .sprite = 2}},
                 {"global motion compensation from frame 0 (0.000 s)"}});
    c.push_back({"MPEG quantisation", "home-theater", {.vol = {.verid = 2, .mpegQuant = true}},
                 {"MPEG quantisation matrices from frame 0"}});
    // Chunks: I, P+B, B, N, P...: the run starts in chunk 1.
    c.push_back({"a B-frame run of 2", "home-theater", {.frames = "IPBBPPPPPPPPPPPPPPPP"},
                 {"a run of 2 B-frames from frame 1 (0.040 s): the profile allows 1 in a row"}});
    c.push_back({"the same run on hdtv", "hdtv", {.frames = "IPBBPPPPPPPPPPPPPPPP"}, {}});
    c.push_back({"unpacked B-frames", "home-theater", {.frames = "IPBPBPPPPPPPPPPPPPPP", .packed = false},
                 {"B-frames from frame 2 (0.080 s) in an unpacked bitstream"}});
    c.push_back({"121 fps", "home-theater", {.vol = {.width = 176, .height = 144, .resolution = 121}, .fps = 121},
                 {"frame rate 121 fps: above the profile's 30 fps"}});
    c.push_back({"HD on home-theater", "home-theater", {.vol = {.width = 1280, .height = 720}},
                 {"picture 1280x720 from frame 0 (0.000 s): larger than the profile's 720x576",
                  "3600 macroblocks a frame", "90000 macroblocks a second"}});
    c.push_back({"720x576 at 30", "home-theater", {.fps = 30},
                 {"picture 720x576 from frame 0 (0.000 s) at 30 fps: beyond the profile's sizes at rate "
                  "(720x480 at 30, 720x576 at 25)",
                  "48600 macroblocks a second"}});
    // 800000 bits a frame: the buffer, full at the start and filled with
    // 194160 bits a frame, holds 3145728 - 4 * 605840 = 722368 bits at frame 4.
    c.push_back({"20 Mbit/s", "home-theater", {.frameBytes = 100000},
                 {"average video bit rate 20000 kbit/s over 0.800 s: above the profile's 4854 kbit/s",
                  "16000 kbit of video in the second from frame 0 (0.000 s): above the profile's 8000 kbit",
                  "VBV buffer underflow at frame 4 (0.160 s): the frame has 800000 bits, the buffer holds 722368"}});
    c.push_back({"variable-rate MP3", "home-theater", {.mp3Kbits = {128, 128, 160}},
                 {"audio stream 1: the MP3 bit rate changes from 128 to 160 kbit/s at 0.052 s (audio frame 2)"}});
    // The players' channels and rates, as the mux side holds a copy to them.
    c.push_back({"5.1 MP3 at 22.05 kHz", "home-theater", {.channels = 6, .sampleRate = 22050},
                 {"audio stream 1 has 6 channels: the profile's players play at most 2",
                  "audio stream 1 is at 22050 Hz: the profile's players play MP3 at 32000, 44100 or 48000 Hz"}});
    // Sound alone is checked on its sound.
    c.push_back({"audio only", "home-theater", {.video = false}, {}});
    c.push_back({"variable-rate MP3 alone", "handheld", {.mp3Kbits = {128, 160}, .video = false},
                 {"audio stream 0: the MP3 bit rate changes from 128 to 160 kbit/s"}});
    return c;
}

TEST(ProfileCheck, NamesWhatBreaksTheProfile) {
    TempDir dir;
    int n = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::path path = dir.path("case" + std::to_string(n++) + ".divx");
        write(path, c.stream);
        aviread::AviFile file = aviread::readAviFile(path.string());
        ASSERT_TRUE(aviread::checkAviFile(path.string()).empty());
        aviread::ProfileReport report = aviread::checkProfile(file, *codecs::findPlayerProfile(c.profile));
        std::string all;
        for (const std::string& v : report.violations) all += "\n  " + v;
        EXPECT_EQ(report.violations.size(), c.named.size()) << all;
        for (const std::string& want : c.named) {
            bool found = false;
            for (const std::string& v : report.violations) found |= v.find(want) != std::string::npos;
            EXPECT_TRUE(found) << "no line names: " << want << all;
        }
        if (c.named.empty()) {
            EXPECT_NE(report.summary.find("MP3 at 128 kbit/s"), std::string::npos) << report.summary;
        }
    }
}

// A file of 4 GiB + 1 bytes, sparse past a sound "DIVX" file: only its size
// breaks the profile.
TEST(ProfileCheck, FileOverFat32Limit) {
    TempDir dir;
    std::filesystem::path path = dir.path("big.divx");
    write(path, Stream{});
    std::filesystem::resize_file(path, (uint64_t(1) << 32) + 1);
    aviread::AviFile file = aviread::readAviFile(path.string());
    aviread::ProfileReport report = aviread::checkProfile(file, *codecs::findPlayerProfile("home-theater"));
    ASSERT_EQ(report.violations.size(), 1u) << report.summary;
    EXPECT_EQ(report.violations[0],
              "file size 4294967297 bytes: above 4 GiB - 1 (4294967295 bytes), the most a FAT32 file holds");
}

}  // namespace
