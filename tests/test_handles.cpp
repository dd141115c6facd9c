// Handles a host already closed, or never had: every slot of both tables
// refuses them with one line instead of touching freed memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "multistream/MultiStreamMuxer.h"
#include "plugin/EntryPoints.h"
#include "plugin/LiveHandles.h"
#include "platform/Platform.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

using Lines = std::vector<std::string>;

// Keeps the low 32 bits of the address in upper-case hex with no leading zeros, so on a 64-bit
// build 0x7F12ABCD0010 becomes "ABCD0010". The expected log lines are built from it, so it has to
// print an address just as the plug-in's log does.
std::string hex32(const void* p) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", unsigned(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// Only the pointer type changes. The characters still belong to the string, so the caller keeps it
// in a named variable for as long as the result is used.
const MxqChar* host(const std::u16string& s) { return reinterpret_cast<const MxqChar*>(s.c_str()); }

// One small sample of each kind, over bytes of its own.
struct Samples {
    uint8_t bytes[8] = {};
    VideoSampleDesc video{};
    AudioSampleDesc audio{};
    // Both descriptors point into this same object, so a copy of a Samples would still refer to
    // the bytes of the one it was copied from. Each test builds its own where it needs it.
    Samples() {
        video.selector = 1;
        video.dataA = bytes;
        video.lengthA = 8;
        audio.data = bytes;
        audio.length = 8;
    }
};

TEST(DeadHandles, SingleStreamSlotsRefuseAClosedOrUnknownHandle) {
    TempDir dir;
    auto param = makeParam();
    setVideo(*param, "Xvid", 64, 64, 25);
    setAudio(*param, "PCM ", 48000, 2, 16);
    std::u16string name = wide(dir.path("a.avi"));
    void* closed = plugin::CreateMediaFile(host(name), param.get());
    ASSERT_NE(closed, nullptr);
    Samples before;  // found live first, so a lookup this thread remembers must not outlive the close
    ASSERT_EQ(plugin::WriteVideoData(closed, &before.video), 0);
    plugin::CloseMediaFile(closed);
    // Taken after the close, when the file is complete, and compared again at the end: a refused
    // call that still reached the file would show there.
    const auto file = readFile(dir.path("a.avi"));
    // A readable address that no create call returned, so a refusal has to come from looking the
    // address up, not from a failed read.
    int stackObject = 0;

    for (void* handle : {closed, static_cast<void*>(&stackObject)}) {
        SCOPED_TRACE(handle == closed ? "closed" : "never opened");
        Samples s;
        // Each pass starts with an empty capture, so the comparison below sees this handle's four
        // calls alone.
        testlog::clear();
        EXPECT_EQ(plugin::WriteVideoData(handle, &s.video), -1);
        EXPECT_EQ(plugin::WriteAudioData(handle, &s.audio, nullptr), -1);
        // This call and the close return nothing, so their log lines are the sole sign that they
        // were refused.
        plugin::WriteExtraData(handle, s.bytes, 4, s.bytes, 4);
        plugin::CloseMediaFile(handle);
        const std::string at = " with a handle that is not open [" + hex32(handle) + "]; ignored";
        // Comparing the whole list checks the order too, and fails on a second line from one call
        // as well as on a missing one.
        EXPECT_EQ(testlog::lines(), (Lines{"mx_avi.dll: WriteVideoData" + at, "mx_avi.dll: WriteAudioData" + at,
                                           "mx_avi.dll: WriteExtraData" + at, "mx_avi.dll: CloseMediaFile" + at}));
    }
    EXPECT_EQ(readFile(dir.path("a.avi")), file);
}

TEST(DeadHandles, MultiStreamSlotsRefuseAClosedOrUnknownMuxer) {
    TempDir dir;
    auto param = makeParam();
    setVideo(*param, "Xvid", 64, 64, 25);
    std::u16string name = wide(dir.path("m.avi"));
    void* closed = plugin::CreateMediaFileMultiStream();
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(plugin::AddStreamInfoMultiStream(closed, MXQ_STREAM_VIDEO, 0, 0, 0, param.get()), 1);
    ASSERT_EQ(plugin::InitMediaFileMultiStream(closed, fourcc("AVI "), host(name)), 1);
    Samples before;
    ASSERT_EQ(plugin::WriteDataMultiStream(closed, 0, &before.video, nullptr), 0);
    // Read while the muxer is still alive, because the close below frees the object that holds
    // this field.
    void* writer = static_cast<multistream::MultiStreamMuxer*>(closed)->writer;
    plugin::CloseMediaFileMultiStream(closed);
    const auto file = readFile(dir.path("m.avi"));
    int stackObject = 0;

    for (void* handle : {closed, static_cast<void*>(&stackObject)}) {
        SCOPED_TRACE(handle == closed ? "closed" : "never opened");
        Samples s;
        testlog::clear();
        // A refusal returns 1 here, the same as the successful call above, so only the log line
        // tells them apart. The init answers 0 and the write -1.
        EXPECT_EQ(plugin::AddStreamInfoMultiStream(handle, MXQ_STREAM_VIDEO, 0, 0, 0, param.get()), 1);
        EXPECT_EQ(plugin::InitMediaFileMultiStream(handle, fourcc("AVI "), host(name)), 0);
        EXPECT_EQ(plugin::WriteDataMultiStream(handle, 0, &s.video, nullptr), -1);
        plugin::WriteExtraDataMultiStream(handle, 0, s.bytes, 8);
        plugin::CloseMediaFileMultiStream(handle);
        const std::string at = " with a muxer that is not open [" + hex32(handle) + "]; ignored";
        // Six lines for five calls: WriteExtraDataMultiStream logs its stream index before it
        // looks at the handle, so it leaves a trace line and then the refusal.
        EXPECT_EQ(testlog::lines(), (Lines{
                                        "mx_qorn: AddStreamInfoMultiStream" + at,
                                        "mx_qorn: InitMediaFileMultiStream" + at,
                                        "mx_qorn: WriteDataMultiStream" + at,
                                        "mx_qorn: WriteExtraDataMultiStream,streamidx =[0] \n",
                                        "mx_qorn: WriteExtraDataMultiStream" + at,
                                        "mx_qorn: CloseMediaFileMultiStream" + at,
                                    }));
    }
    EXPECT_EQ(readFile(dir.path("m.avi")), file);
    // The muxer's writer went with it: its handle is dead in the other table too.
    Samples s;
    testlog::clear();
    EXPECT_EQ(plugin::WriteVideoData(writer, &s.video), -1);
    EXPECT_EQ(testlog::lines(),
              Lines{"mx_avi.dll: WriteVideoData with a handle that is not open [" + hex32(writer) + "]; ignored"});
}

// Repair must be able to tell a file a writer still has open.
TEST(FileLock, TheWriterHoldsItsFileLockedWhileItIsOpen) {
    TempDir dir;
    auto param = makeParam();
    setVideo(*param, "Xvid", 64, 64, 25);
    std::u16string name = wide(dir.path("locked.avi"));
    void* handle = plugin::CreateMediaFile(host(name), param.get());
    ASSERT_NE(handle, nullptr);
    // Opening succeeds even while the writer has the file. Only the lock attempt shows that it is
    // in use, so the two results are checked apart.
    platform::FileHandle other = platform::openExistingFile(name.c_str(), false);
    ASSERT_NE(other, platform::invalidFile);
    EXPECT_FALSE(platform::tryLockFile(other));
    platform::closeFile(other);
    plugin::CloseMediaFile(handle);
    // The same open and lock once more, with the writer closed as the one difference, so the
    // earlier refusal can be laid to the writer.
    other = platform::openExistingFile(name.c_str(), false);
    ASSERT_NE(other, platform::invalidFile);
    EXPECT_TRUE(platform::tryLockFile(other));
    platform::closeFile(other);
}

// Many handles at once, added and removed in random order, against a set:
// the table grows past its in-place slots and keeps every probe run whole.
TEST(DeadHandles, TheRegistryAgreesWithASetUnderRandomAddsAndRemoves) {
    plugin::LiveHandles live;
    std::set<const void*> model;
    // Only the addresses matter, as 4096 distinct keys one byte apart. The vector is never
    // resized, which would move them.
    std::vector<char> objects(4096);
    // A fixed seed repeats the same sequence in each run, so a failing step number can be reached
    // again.
    std::mt19937 random(7);
    for (int step = 0; step < 200000; ++step) {
        const void* p = &objects[random() % objects.size()];
        switch (random() % 3) {
            case 0:
                // Adding an address that is already there must also return true and must not store
                // it twice: after two adds the set's erase gives 1 once and then 0, and the
                // table's remove has to agree.
                EXPECT_TRUE(live.add(p));
                model.insert(p);
                break;
            case 1: EXPECT_EQ(live.remove(p), model.erase(p) == 1) << step; break;
            default: EXPECT_EQ(live.contains(p), model.count(p) == 1) << step; break;
        }
        // After the first disagreement the two stay out of step, and the remaining steps would
        // only bury it in further failures.
        if (HasFailure()) return;
    }
    // Empties the table but leaves the set alone, so the loop's iterator stays valid. An entry cut
    // off from its probe run by an earlier removal would fail to be found here.
    for (const void* p : model) EXPECT_TRUE(live.remove(p));
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_FALSE(live.contains(&objects[i]));
    EXPECT_FALSE(live.contains(nullptr));
    EXPECT_FALSE(live.remove(nullptr));
}

}  // namespace
