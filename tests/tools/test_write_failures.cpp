// A write that fails (a full disk, a file size limit) stops the writer: every
// later sample call returns -1, nothing more reaches the file, and close
// leaves the prefix for repair, which completes it into a file that passes
// the structural check. The failure is real: RLIMIT_FSIZE makes the system
// refuse writes past a chosen offset, for both calling styles.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "tools/aviread/AviRead.h"
#include "avi/AviWriter.h"
#include "tools/recovery/Recovery.h"
#include "multistream/MultiStreamMuxer.h"
#include "plugin/EntryPoints.h"
#include "tests/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const MxqChar* host(const std::u16string& s) { return reinterpret_cast<const MxqChar*>(s.c_str()); }

// Writes past `limit` bytes fail with EFBIG while it is set.
class FileSizeLimit {
public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        lift();
        signal(SIGXFSZ, previous_);
    }
    void set(uint64_t limit) {
        rlimit r = old_;
        r.rlim_cur = rlim_t(limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

struct Road {
    bool multi;
    int frames;
    size_t frameBytes;      // 256 KiB and more go past the output buffer
    int64_t segmentLimit;   // the writer's, lowered to reach AVIX segments
};

struct Outcome {
    std::vector<int32_t> results;  // of every sample call, in order
    int64_t sizeAtFailure = -1;    // the file's size when the first call returned -1
};

uint64_t fileSize(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

// Video frames and PCM buffers, interleaved, through one table's slots.
// `failAt` applies the limit once the file is open; `restoreAfter` lifts it
// right after the first refusal, as space that comes back.
Outcome drive(const Road& road, const fs::path& path, FileSizeLimit* limit, uint64_t failAt, bool restoreAfter) {
    auto param = makeParam();
    setVideo(*param, "Xvid", 320, 240, 25);
    setAudio(*param, "PCM ", 48000, 2, 16);
    std::u16string name = wide(path);
    void* handle = nullptr;
    avi::AviWriter* writer = nullptr;
    SegmentLimit lowered(road.segmentLimit);
    if (road.multi) {
        handle = plugin::CreateMediaFileMultiStream();
        plugin::AddStreamInfoMultiStream(handle, MXQ_STREAM_VIDEO, 0, 0, 0, param.get());
        plugin::AddStreamInfoMultiStream(handle, MXQ_STREAM_AUDIO, 0, 1, 1, param.get());
        EXPECT_EQ(plugin::InitMediaFileMultiStream(handle, fourcc("AVI "), host(name)), 1);
        writer = static_cast<avi::AviWriter*>(static_cast<multistream::MultiStreamMuxer*>(handle)->writer);
    } else {
        handle = plugin::CreateMediaFile(host(name), param.get());
        writer = static_cast<avi::AviWriter*>(handle);
    }
    Outcome out;
    if (!writer) {
        ADD_FAILURE() << "not opened";
        return out;
    }
    if (limit) limit->set(failAt);
    std::vector<uint8_t> frame(road.frameBytes), sound(3840);
    for (int i = 0; i < road.frames; ++i) {
        frame[0] = uint8_t(i);
        sound[0] = uint8_t(i);
        VideoSampleDesc v{};
        v.selector = 1;
        v.dataA = frame.data();
        v.lengthA = int32_t(frame.size());
        v.keyFrame = i % 10 == 0;
        AudioSampleDesc a{};
        a.data = sound.data();
        a.length = int32_t(sound.size());
        int32_t rv = road.multi ? plugin::WriteDataMultiStream(handle, 0, &v, nullptr) : plugin::WriteVideoData(handle, &v);
        int32_t ra = road.multi ? plugin::WriteDataMultiStream(handle, 1, &a, nullptr)
                                : plugin::WriteAudioData(handle, &a, nullptr);
        for (int32_t r : {rv, ra}) {
            out.results.push_back(r);
            if (r == -1 && out.sizeAtFailure < 0) {
                out.sizeAtFailure = int64_t(fileSize(path));
                if (restoreAfter && limit) limit->lift();
            }
        }
    }
    if (road.multi)
        plugin::CloseMediaFileMultiStream(handle);
    else
        plugin::CloseMediaFile(handle);
    if (limit) limit->lift();
    return out;
}

// Where in the finished file the failure is put: an offset of the reference,
// found by what stands there.
enum class At { frameData, bufferedChunks, legacyIndex, segmentSwitch };

TEST(WriteFailures, EveryLaterCallIsRefusedNothingMoreIsWrittenAndRepairCompletesTheFile) {
    struct Case {
        const char* name;
        Road road;
        At at;
        bool spaceReturns;
    };
    const std::vector<Case> cases = {
        {"mid-frame, single", {false, 12, 300 << 10, avi::segmentLimit}, At::frameData, false},
        {"mid-frame, multi", {true, 12, 300 << 10, avi::segmentLimit}, At::frameData, false},
        {"buffered chunks, single", {false, 400, 9000, avi::segmentLimit}, At::bufferedChunks, false},
        {"buffered chunks, multi", {true, 400, 9000, avi::segmentLimit}, At::bufferedChunks, false},
        {"legacy index at close, single", {false, 50, 3000, avi::segmentLimit}, At::legacyIndex, false},
        {"legacy index at close, multi", {true, 50, 3000, avi::segmentLimit}, At::legacyIndex, false},
        {"segment switch, single", {false, 60, 20000, 400000}, At::segmentSwitch, false},
        {"segment switch, multi", {true, 60, 20000, 400000}, At::segmentSwitch, false},
        {"space returns, single", {false, 400, 9000, avi::segmentLimit}, At::bufferedChunks, true},
        {"space returns, multi", {true, 400, 9000, avi::segmentLimit}, At::bufferedChunks, true},
    };
    TempDir dir;
    FileSizeLimit limit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome whole = drive(c.road, dir.path("whole.avi"), nullptr, 0, false);
        for (int32_t r : whole.results) ASSERT_EQ(r, 0);
        std::vector<uint8_t> reference = readFile(dir.path("whole.avi"));
        uint64_t failAt = 0;
        switch (c.at) {
            case At::frameData: failAt = findId(reference, "00dc", 3 << 20) + 1000; break;
            case At::bufferedChunks: failAt = reference.size() / 2 + 5; break;
            case At::legacyIndex: failAt = findId(reference, "idx1") + 200; break;
            case At::segmentSwitch: failAt = findId(reference, "ix00", findId(reference, "movi")) + 40; break;
        }
        ASSERT_LT(failAt, reference.size());

        fs::path path = dir.path(std::string("failed-") + std::to_string(&c - cases.data()) + ".avi");
        Outcome o = drive(c.road, path, &limit, failAt, c.spaceReturns);
        size_t first = 0;
        while (first < o.results.size() && o.results[first] == 0) ++first;
        if (c.at == At::legacyIndex) {
            // Every sample was stored; the index at close is what failed.
            EXPECT_EQ(first, o.results.size());
        } else {
            ASSERT_LT(first, o.results.size()) << "no call was refused";
            for (size_t i = first; i < o.results.size(); ++i) ASSERT_EQ(o.results[i], -1) << "call " << i;
            EXPECT_EQ(int64_t(fileSize(path)), o.sizeAtFailure) << "bytes written after the failure";
        }
        EXPECT_LE(fileSize(path), failAt);
        auto bytes = readFile(path);
        EXPECT_EQ(u32(bytes, 48), 0u) << "close patched the counts of a broken file";

        recovery::RecoveryReport r = recovery::recoverFile(wide(path).c_str());
        EXPECT_EQ(r.verdict, recovery::RecoveryReport::Verdict::repaired) << r.reason;
        EXPECT_EQ(aviread::checkAviFile(path.string()), std::vector<std::string>{});
    }
}

}  // namespace
