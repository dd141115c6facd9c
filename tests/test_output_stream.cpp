// The output buffer: whatever the mix of appends, patches and large writes,
// the file holds exactly what a plain seek-and-write stream would hold.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>

#include "avi/OutputStream.h"
#include "common/Utf.h"
#include "records/FailureLines.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

TEST(OutputStream, MatchesAPlainStreamUnderRandomAppendsAndPatches) {
    TempDir dir;
    std::mt19937 rng(1234);
    for (int round = 0; round < 4; ++round) {
        // Built in steps: GCC 12 warns falsely (-Wrestrict) on "r" + to_string at -O3.
        std::string file = "r";
        file += std::to_string(round);
        std::vector<uint8_t> model;
        avi::OutputStream out;
        std::u16string name = wide(dir.path(file));
        ASSERT_TRUE(out.open(name.c_str()));
        std::vector<int64_t> marks;
        for (int op = 0; op < 400; ++op) {
            int kind = int(rng() % 10);
            if (kind < 6) {  // append, mostly small, sometimes larger than the buffer
                size_t size = rng() % 5 == 0 ? size_t(rng() % (3 << 20)) : size_t(rng() % 5000);
                std::vector<uint8_t> data(size);
                for (auto& b : data) b = uint8_t(rng());
                marks.push_back(out.tell());
                out.write(data.data(), size);
                model.insert(model.end(), data.begin(), data.end());
            } else if (!marks.empty()) {  // patch four bytes at an earlier position
                int64_t end = out.tell();
                int64_t at = marks[rng() % marks.size()];
                if (at + 4 > end) continue;
                uint32_t value = uint32_t(rng());
                out.patchU32(at, value);
                for (int i = 0; i < 4; ++i) model[size_t(at) + i] = uint8_t(value >> (8 * i));
            }
            ASSERT_EQ(out.tell(), int64_t(model.size()));
        }
        out.close();
        EXPECT_FALSE(out.failed());
        EXPECT_TRUE(readFile(dir.path(file)) == model) << file;
    }
}

// A patch over bytes handed to the file and bytes still buffered lands in
// both; one past what was written, or at a negative position, changes nothing.
TEST(OutputStream, PatchesAcrossTheFlushedEdgeAndOutOfRange) {
    TempDir dir;
    avi::OutputStream out;
    std::u16string name = wide(dir.path("p"));
    ASSERT_TRUE(out.open(name.c_str()));
    std::vector<uint8_t> model(avi::OutputStream::bufferCapacity - 10, 1);
    out.write(model.data(), model.size());
    std::vector<uint8_t> tail(100, 2);
    out.write(tail.data(), tail.size());  // does not fit: the first block goes to the file
    model.insert(model.end(), tail.begin(), tail.end());
    const uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    struct Case {
        int64_t at;
        bool lands;
    };
    const int64_t edge = int64_t(avi::OutputStream::bufferCapacity - 10);
    for (Case c : {Case{edge - 3, true}, Case{edge, true}, Case{edge - 8, true}, Case{0, true},
                   Case{int64_t(model.size()) - 8, true}, Case{int64_t(model.size()) - 7, false}, Case{-1, false}}) {
        out.patch(c.at, bytes, sizeof bytes);
        if (c.lands) std::copy(bytes, bytes + 8, model.begin() + c.at);
        EXPECT_EQ(out.tell(), int64_t(model.size())) << c.at;
    }
    out.close();
    EXPECT_FALSE(out.failed());
    EXPECT_TRUE(readFile(dir.path("p")) == model);
}

// The line is the one a host reads the reason from (records/FailureLines.h),
// and the reason is the one the stream keeps for the writer's own callers.
TEST(OutputStream, TheFirstWriteFailureIsLoggedOnceAndKept) {
    TempDir dir;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testlog::clear();
    {
        avi::OutputStream out;
        std::u16string name = wide(dir.path("full"));
        ASSERT_TRUE(out.open(name.c_str()));
        std::vector<uint8_t> data(3 << 20, 1);
        out.write(data.data(), data.size());
        out.write(data.data(), data.size());
        out.close();
        EXPECT_TRUE(out.failed());
        EXPECT_EQ(common::utf16ToUtf8(out.failure()), "File too large");
        std::optional<std::u16string> read =
            records::failureReason(records::writeFailedLine, common::utf8ToUtf16(testlog::lines().at(0)));
        EXPECT_TRUE(read && *read == out.failure()) << testlog::lines()[0];
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    auto lines = testlog::lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Writing the AVI file failed at offset 0: File too large");
}

}  // namespace
