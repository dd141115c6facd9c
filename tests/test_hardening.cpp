// Hardening: every allocation the plug-in makes may fail, and every path
// gives back what it took. The fuzzers' findings land here as regression
// cases.
//
// The allocation hook below replaces the global operator new of this test
// executable only; the plug-in itself has no hook. Disarmed, it forwards to
// the next definition (the C++ runtime's or the sanitizer's), so nothing
// else in the suite notices it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "avi/AviWriter.h"
#include "avi/IndexEntry.h"
#include "codecs/H264Adapter.h"
#include "log/LogFormatter.h"
#include "log/ZQLog.h"
#include "multistream/MultiStreamMuxer.h"
#include "platform/Platform.h"
#include "plugin/EntryPoints.h"
#include "plugin/WriterSetup.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#define MXQ_ALLOCATION_HOOK 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace allocation {

enum Kind : unsigned { noThrow = 1, throwing = 2 };

constinit std::atomic<long> countdown{0};
constinit std::atomic<unsigned> armedKinds{0};
constinit std::atomic<bool> fired{false};
constinit std::atomic<long> live{0};  // blocks from operator new not yet deleted

// Fails the nth allocation of the given kinds from now on (1: the next), once.
void failNth(long n, unsigned kinds) {
    fired = false;
    countdown = n;
    armedKinds = kinds;
}
void disarm() { armedKinds = 0; }

bool shouldFail(Kind kind) {
    if (!(armedKinds.load(std::memory_order_relaxed) & kind)) return false;
    if (countdown.fetch_sub(1) != 1) return false;
    armedKinds = 0;
    fired = true;
    return true;
}

}  // namespace allocation

#if MXQ_ALLOCATION_HOOK
namespace {

template <typename F>
F nextDefinition(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) std::abort();
    return reinterpret_cast<F>(f);
}

using Alloc = void* (*)(std::size_t);
using AllocNoThrow = void* (*)(std::size_t, const std::nothrow_t&);
using Free = void (*)(void*);
using FreeSized = void (*)(void*, std::size_t);

// The runtime's own forms call one another (nothrow new calls new, sized
// delete calls delete): only the outermost call is counted or failed.
thread_local bool inside = false;

struct Outermost {
    bool outer = !inside;
    Outermost() { inside = true; }
    ~Outermost() {
        if (outer) inside = false;
    }
};

}  // namespace

void* operator new(std::size_t n) {
    static const Alloc next = nextDefinition<Alloc>("_Znwm");
    Outermost call;
    if (call.outer && allocation::shouldFail(allocation::throwing)) throw std::bad_alloc();
    void* p = next(n);
    if (call.outer) ++allocation::live;
    return p;
}
void* operator new[](std::size_t n) {
    static const Alloc next = nextDefinition<Alloc>("_Znam");
    Outermost call;
    if (call.outer && allocation::shouldFail(allocation::throwing)) throw std::bad_alloc();
    void* p = next(n);
    if (call.outer) ++allocation::live;
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t& t) noexcept {
    static const AllocNoThrow next = nextDefinition<AllocNoThrow>("_ZnwmRKSt9nothrow_t");
    Outermost call;
    if (call.outer && allocation::shouldFail(allocation::noThrow)) return nullptr;
    void* p = next(n, t);
    if (call.outer && p) ++allocation::live;
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    static const AllocNoThrow next = nextDefinition<AllocNoThrow>("_ZnamRKSt9nothrow_t");
    Outermost call;
    if (call.outer && allocation::shouldFail(allocation::noThrow)) return nullptr;
    void* p = next(n, t);
    if (call.outer && p) ++allocation::live;
    return p;
}
void operator delete(void* p) noexcept {
    static const Free next = nextDefinition<Free>("_ZdlPv");
    Outermost call;
    if (call.outer && p) --allocation::live;
    next(p);
}
void operator delete[](void* p) noexcept {
    static const Free next = nextDefinition<Free>("_ZdaPv");
    Outermost call;
    if (call.outer && p) --allocation::live;
    next(p);
}
void operator delete(void* p, std::size_t n) noexcept {
    static const FreeSized next = nextDefinition<FreeSized>("_ZdlPvm");
    Outermost call;
    if (call.outer && p) --allocation::live;
    next(p, n);
}
void operator delete[](void* p, std::size_t n) noexcept {
    static const FreeSized next = nextDefinition<FreeSized>("_ZdaPvm");
    Outermost call;
    if (call.outer && p) --allocation::live;
    next(p, n);
}
#endif

namespace {

using namespace testing_support;

// Appends rather than writing "text" + std::to_string(n): GCC 12 at -O3 warns
// falsely (-Wrestrict) about the insert at the front that form compiles to.
std::string numbered(const char* text, long n, const char* suffix = "") {
    std::string s(text);
    s += std::to_string(n);
    s += suffix;
    return s;
}

#if MXQ_ALLOCATION_HOOK
#define REQUIRE_ALLOCATION_HOOK() (void)0
#else
#define REQUIRE_ALLOCATION_HOOK() GTEST_SKIP() << "the allocation hook needs dlsym"
#endif

const MxqChar* host(const std::u16string& s) { return reinterpret_cast<const MxqChar*>(s.c_str()); }

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}
bool logged(const std::string& part) { return contains(testlog::lines(), part); }

// The capture keeps its line array once it has one; have it before counting.
void warmLogCapture() {
    logMessage(u"warm");
    testlog::clear();
}

// Blocks taken and not given back by `path`, run once beforehand so that
// first-use state does not count. Log lines are dropped before and after:
// the capture keeps them.
long blocksKept(const std::function<void()>& path) {
    path();
    warmLogCapture();
    long before = allocation::live;
    path();
    testlog::clear();
    return allocation::live - before;
}

void expectNoLeakReport() {
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable blocks";
#endif
}

// The RIFF of a one-segment file covers the whole file, and idx1 lists
// exactly `chunks` entries.
void expectWholeFile(const std::vector<uint8_t>& b, size_t chunks, const std::string& where) {
    ASSERT_GE(b.size(), 12u) << where;
    EXPECT_EQ(u32(b, 4), b.size() - 8) << where;
    size_t idx1 = findId(b, "idx1", 12);
    while (idx1 != std::string::npos && idx1 + 8 + u32(b, idx1 + 4) != b.size()) idx1 = findId(b, "idx1", idx1 + 1);
    ASSERT_NE(idx1, std::string::npos) << where;
    EXPECT_EQ(u32(b, idx1 + 4), 16 * chunks) << where;
}

// One H.264 + AC-3 file through the single-stream entry points. Returns the
// chunks stored; the handle's null-ness through `created`.
struct Road {
    uint32_t fileFourcc = fourcc("GAVI");
    static constexpr int32_t ac3Frame = 24;

    size_t run(const std::filesystem::path& path, bool& created) {
        auto p = makeParam(fileFourcc);
        setVideo(*p, "havc", 320, 240, 25.0);
        setAudio(*p, "AC3 ", 48000, 2, 16, 192000);
        SingleFile f(path, *p);
        created = f.handle() != nullptr;
        if (!created) return 0;
        f.extra({0x68, 0xCE, 0x3C, 0x80}, {0x67, 0x42, 0x00, 0x1E, 0x95});
        size_t stored = 0;
        for (int i = 0; i < 3; ++i) {
            // Length-prefixed: two units of 5 and 3 bytes.
            std::vector<uint8_t> frame = {0, 0, 0, 5, 0x65, 1, 2, 3, 4, 0, 0, 0, 3, 0x41, uint8_t(i), 9};
            if (f.video(frame, i == 0) == 0) ++stored;
            std::vector<uint8_t> audio(2 * ac3Frame, uint8_t(i));
            stored += size_t(f.audio(audio, {2, ac3Frame, ac3Frame}) / ac3Frame);
        }
        f.close();
        return stored;
    }
};

TEST(AllocationFailure, CreateMediaFileWithoutMemoryForTheWriter) {
    REQUIRE_ALLOCATION_HOOK();
    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "Xvid", 64, 64, 25.0);
    std::u16string name = wide(dir.path("a.avi"));
    testlog::clear();
    allocation::failNth(1, allocation::noThrow);
    void* handle = plugin::CreateMediaFile(host(name), p.get());
    allocation::disarm();
    EXPECT_TRUE(allocation::fired);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(testlog::lines(), std::vector<std::string>{"mx_avi.dll: Not enough memory to create avi writer."});
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.avi")));
}

// Fails each allocation of the road in turn. Whatever fails, the entry
// points return what they promise, log what they promise, write a whole
// file, and give every block back.
TEST(AllocationFailure, EachAllocationOfTheSingleStreamRoad) {
    REQUIRE_ALLOCATION_HOOK();
    TempDir dir;
    bool created = false;
    Road road;
    const size_t allChunks = road.run(dir.path("ref.avi"), created);
    ASSERT_TRUE(created);
    ASSERT_EQ(allChunks, 9u);
    const std::vector<uint8_t> reference = readFile(dir.path("ref.avi"));
    Road unadapted;
    unadapted.fileFourcc = fourcc("AVI ");  // the same file, with frames as they came
    unadapted.run(dir.path("plain.avi"), created);
    const std::vector<uint8_t> withoutAdapter = readFile(dir.path("plain.avi"));

    warmLogCapture();
    long n = 1;
    for (;; ++n) {
        std::string where = numbered("allocation ", n);
        auto path = dir.path(numbered("f", n, ".avi"));
        // Once to count the blocks, once more (the same failure) for the lines.
        long before = allocation::live;
        allocation::failNth(n, allocation::noThrow);
        road.run(path, created);
        allocation::disarm();
        testlog::clear();
        EXPECT_EQ(allocation::live, before) << where << ": blocks not given back";
        if (!allocation::fired) break;
        allocation::failNth(n, allocation::noThrow);
        size_t stored = road.run(path, created);
        allocation::disarm();
        auto lines = testlog::lines();
        testlog::clear();

        if (!created) {
            EXPECT_EQ(lines, std::vector<std::string>{"mx_avi.dll: Not enough memory to create avi writer."}) << where;
            continue;
        }
        std::vector<uint8_t> b = readFile(path);
        expectWholeFile(b, stored, where);
        bool indexRefused = contains(lines, "Not enough memory for the index");
        bool frameUnassembled = contains(lines, "h264: no memory for a frame");
        EXPECT_EQ(stored < allChunks, indexRefused) << where;
        if (!indexRefused && !frameUnassembled) {
            EXPECT_TRUE(b == reference || b == withoutAdapter) << where << ": a silent failure changed the file";
        }
    }
    // The writer, its adapter, its buffer, an index block, the frame buffer.
    EXPECT_GE(n, 6) << "the hook saw fewer allocations than the road makes";
    expectNoLeakReport();
}

// The multi-stream road: a muxer with a video and an audio stream, one
// sample of each, extradata, close.
struct MultiRoad {
    void* muxer = nullptr;
    size_t streams = 0;
    int32_t init = 0;

    void run(const std::u16string& name) {
        auto video = makeParam(), audio = makeParam();
        setVideo(*video, "havc", 320, 240, 25.0);
        setAudio(*audio, "AC3 ", 48000, 2, 16, 192000);
        muxer = plugin::CreateMediaFileMultiStream();
        streams = 0;
        init = 0;
        if (muxer) {
            plugin::AddStreamInfoMultiStream(muxer, MXQ_STREAM_VIDEO, 1, 0, 0, video.get());
            plugin::AddStreamInfoMultiStream(muxer, MXQ_STREAM_AUDIO, 1, 1, 1, audio.get());
            streams = static_cast<multistream::MultiStreamMuxer*>(muxer)->streamCount;
            init = plugin::InitMediaFileMultiStream(muxer, fourcc("GAVI"), host(name));
            uint8_t blob[] = {5, 0, 0, 0, 0x67, 0x42, 0, 0x1E, 0x95, 4, 0, 0, 0, 0x68, 0xCE, 0x3C, 0x80};
            plugin::WriteExtraDataMultiStream(muxer, 0, blob, int32_t(sizeof blob));
            uint8_t frame[] = {0, 0, 0, 2, 0x65, 1};
            VideoSampleDesc vd{};
            vd.selector = 1;
            vd.dataA = frame;
            vd.lengthA = int32_t(sizeof frame);
            vd.keyFrame = 1;
            plugin::WriteDataMultiStream(muxer, 0, &vd, nullptr);
            uint8_t ac3[16] = {7};
            AudioSampleDesc ad{};
            ad.data = ac3;
            ad.length = 16;
            int32_t sizes[] = {1, 16};
            plugin::WriteDataMultiStream(muxer, 1, &ad, sizes);
        }
        plugin::CloseMediaFileMultiStream(muxer);
    }
};

TEST(AllocationFailure, EachAllocationOfTheMultiStreamRoad) {
    REQUIRE_ALLOCATION_HOOK();
    TempDir dir;
    warmLogCapture();
    MultiRoad road;
    long n = 1;
    for (;; ++n) {
        std::string where = numbered("allocation ", n);
        std::u16string name = wide(dir.path(numbered("m", n, ".avi")));
        long before = allocation::live;
        allocation::failNth(n, allocation::noThrow);
        road.run(name);
        allocation::disarm();
        testlog::clear();
        EXPECT_EQ(allocation::live, before) << where << ": blocks not given back";
        if (!allocation::fired) {
            EXPECT_EQ(road.init, 1);
            break;
        }
        allocation::failNth(n, allocation::noThrow);
        road.run(name);
        allocation::disarm();
        auto lines = testlog::lines();
        testlog::clear();

        if (!road.muxer) {
            EXPECT_EQ(lines, (std::vector<std::string>{"mx_qorn: CreateMediaFileMultiStream \n",
                                                      "mx_qorn: CloseMediaFileMultiStream \n"}))
                << where;
            continue;
        }
        EXPECT_EQ(road.streams < 2, contains(lines, "not enough memory to store the stream")) << where;
        EXPECT_EQ(road.init == 0, contains(lines, "InitMediaFileMultiStream Failed")) << where;
        if (road.init) {
            auto b = readFile(dir.path(numbered("m", n, ".avi")));
            ASSERT_GE(b.size(), 12u) << where;
            EXPECT_EQ(u32(b, 4), b.size() - 8) << where;
        }
    }
    // The muxer, two growths of the record array, the merged record, and
    // the writer's own.
    EXPECT_GE(n, 10) << "the hook saw fewer allocations than the road makes";
    expectNoLeakReport();
}

// The few allocations that throw: the index list's block table, and the
// path conversion, which must not let bad_alloc out of a noexcept entry point.
TEST(AllocationFailure, ThrowingAllocationsStayInside) {
    REQUIRE_ALLOCATION_HOOK();
    avi::IndexEntryList list;
    for (size_t i = 0; i < avi::IndexEntryList::blockEntries; ++i) {
        ASSERT_TRUE(list.reserveOne());
        list.push({1, 0, uint32_t(i), 0});
    }
    allocation::failNth(1, allocation::throwing);
    EXPECT_FALSE(list.reserveOne());
    allocation::disarm();
    EXPECT_TRUE(allocation::fired);
    EXPECT_TRUE(list.reserveOne());
    EXPECT_EQ(list.size(), avi::IndexEntryList::blockEntries);

    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "Xvid", 64, 64, 25.0);
    std::u16string name = wide(dir.path("a-rather-long-name-for-the-path-conversion.avi"));
    for (long n = 1;; ++n) {
        testlog::clear();
        allocation::failNth(n, allocation::throwing);
        // A bad_alloc that got out would end the process here: the entry
        // point is noexcept.
        void* handle = plugin::CreateMediaFile(host(name), p.get());
        allocation::disarm();
        bool fired = allocation::fired;
        if (handle) {
            EXPECT_TRUE(testlog::lines().empty()) << "allocation " << n;
        } else {
            EXPECT_TRUE(logged("Create AVI file failed")) << "allocation " << n;
            EXPECT_TRUE(logged("mx_avi.dll: Create media file[")) << "allocation " << n;
        }
        plugin::CloseMediaFile(handle);
        if (!fired) break;
    }
    expectNoLeakReport();
}

// The counted entry of the formatter: a conversion with no argument left,
// or with an argument of another kind, is copied as it stands.
TEST(LogFormatterArguments, ConversionsNeverReadPastTheList) {
    using zqlog::LogArg;
    auto arg = [](LogArg::Kind kind, auto set) {
        LogArg a;
        a.kind = kind;
        set(a);
        return a;
    };
    const LogArg number = arg(LogArg::Kind::Int, [](LogArg& a) { a.i = -7; });
    const LogArg text = arg(LogArg::Kind::Text, [](LogArg& a) { a.text = u"qorn"; });
    const LogArg big = arg(LogArg::Kind::ULongLong, [](LogArg& a) { a.ull = 1ull << 40; });
    const LogArg rate = arg(LogArg::Kind::Double, [](LogArg& a) { a.d = 25.0; });
    struct Case {
        const char16_t* format;
        std::vector<LogArg> args;
        const char* expected;
    } cases[] = {
        {u"%d %d", {number}, "-7 %d"},
        {u"%ls=%d", {text, number}, "qorn=-7"},
        {u"%d%ls", {text, number}, "%d%ls"},  // each argument is used up by the conversion it does not fit
        {u"%llu %0.6f %X", {big, rate}, "1099511627776 25.000000 %X"},
        {u"%%d %c", {}, "%d %c"},
        {u"%", {number}, "%"},
    };
    for (auto& c : cases)
        EXPECT_EQ(zqlog::toUtf8(zqlog::formatLog(c.format, std::span<const LogArg>(c.args))), c.expected)
            << zqlog::toUtf8(c.format);
}

// Paths that end early or oddly: each gives back every block it took.
TEST(Leaks, EveryPathGivesBackWhatItTook) {
    REQUIRE_ALLOCATION_HOOK();
    TempDir dir;
    std::u16string good = wide(dir.path("a.avi"));
    std::u16string missingFolder = wide(dir.path("no-such-folder/a.avi"));
    auto xvid = makeParam();
    setVideo(*xvid, "Xvid", 64, 64, 25.0);
    setAudio(*xvid, "PCM ", 48000, 2, 16);
    auto unknown = makeParam(fourcc("MKV "));

    const std::vector<std::pair<const char*, std::function<void()>>> paths = {
        {"failed open", [&] { plugin::CloseMediaFile(plugin::CreateMediaFile(host(missingFolder), xvid.get())); }},
        {"unknown file format", [&] { plugin::CreateMediaFile(host(good), unknown.get()); }},
        {"close of a never-opened writer",
         [&] {
             avi::AviWriter w;
             w.close();
             plugin::CloseMediaFile(nullptr);
         }},
        {"writer whose open failed, closed again",
         [&] {
             avi::AviWriter w;
             w.open(reinterpret_cast<const char16_t*>(missingFolder.c_str()), plugin::streamSetupOf(*xvid));
             w.close();
         }},
        {"second open of one writer",
         [&] {
             avi::AviWriter w;
             w.open(reinterpret_cast<const char16_t*>(good.c_str()), plugin::streamSetupOf(*xvid));
             std::vector<uint8_t> frame(100, 1);
             w.writeVideoFrame(frame.data(), 100, 1);
             w.open(reinterpret_cast<const char16_t*>(good.c_str()), plugin::streamSetupOf(*xvid));
             w.close();
         }},
        {"samples of every kind",
         [&] {
             SingleFile f(dir.path("b.avi"), *xvid);
             f.video(std::vector<uint8_t>(33, 2));
             f.audioNoList(std::vector<uint8_t>(64, 3));
         }},
        {"adapter with its output buffer",
         [&] {
             codecs::H264Adapter a(fourcc("GAVI"), fourcc("havc"));
             uint8_t sps[] = {0x67, 1}, frame[] = {0, 0, 0, 1, 0x65, 2};
             a.setParameterSets(nullptr, 0, sps, 2);
             uint32_t out = 0;
             a.processFrame(frame, sizeof frame, out, 1);
         }},
        {"muxer without streams", [&] { plugin::CloseMediaFileMultiStream(plugin::CreateMediaFileMultiStream()); }},
        {"muxer never opened, failed init, second init",
         [&] {
             for (int inits : {0, 1, 2}) {
                 void* m = plugin::CreateMediaFileMultiStream();
                 plugin::AddStreamInfoMultiStream(m, MXQ_STREAM_VIDEO, 0, 0, 0, xvid.get());
                 plugin::AddStreamInfoMultiStream(m, 7, 0, 0, 1, xvid.get());
                 if (inits == 1) plugin::InitMediaFileMultiStream(m, fourcc("MKV "), host(good));
                 if (inits == 2) {
                     plugin::InitMediaFileMultiStream(m, fourcc("AVI "), host(good));
                     plugin::InitMediaFileMultiStream(m, fourcc("DIVX"), host(good));
                 }
                 plugin::CloseMediaFileMultiStream(m);
             }
         }},
        {"muxer with a failed CreateMediaFile",
         [&] {
             void* m = plugin::CreateMediaFileMultiStream();
             plugin::AddStreamInfoMultiStream(m, MXQ_STREAM_VIDEO, 0, 0, 0, xvid.get());
             plugin::InitMediaFileMultiStream(m, fourcc("AVI "), host(missingFolder));
             plugin::CloseMediaFileMultiStream(m);
         }},
    };
    for (auto& [name, path] : paths) EXPECT_EQ(blocksKept(path), 0) << name;
    expectNoLeakReport();
}

}  // namespace
