// The H.264 adapter: parameter sets in front of frames, length prefixes to start codes.
#include <gtest/gtest.h>

#include "avi/AviWriter.h"
#include "codecs/H264Adapter.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes sc = {0, 0, 0, 1};
// With the 4-byte pps and two 4-byte start codes, these 20 bytes make a block of 4 + 20 + 4 + 4 =
// 32 bytes, the figure the length, capacity and chunk checks below rely on.
const Bytes sps = Bytes(20, 0x67);
const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};

codecs::H264Adapter enabledAdapter() { return codecs::H264Adapter(fourcc("GAVI"), fourcc("havc")); }

// What processFrame gives back, and the frame buffer after the call.
struct Result {
    Bytes stored, frameAfter;
};
// Takes the frame by value, so conversion in place changes only this copy and the caller can pass
// the same frame again. The output is copied out at once, because a later call on the same adapter
// may reuse or replace its buffer.
Result process(codecs::H264Adapter& a, Bytes frame, bool key) {
    uint32_t outLength = 0xDEAD;
    uint8_t* out = a.processFrame(frame.data(), uint32_t(frame.size()), outLength, key);
    Bytes stored(out, out + outLength);
    return {stored, frame};
}

TEST(H264Adapter, EnabledOnlyForGaviWithHavc) {
    const Bytes lengthPrefixed = {0, 0, 0, 2, 0x65, 0x88};
    struct Case {
        const char *file, *codec;
    };
    // Both codes must match: havc alone is not enough under "AVI " or "DIVX", and the upper-case
    // HAVC under GAVI shows that case counts.
    for (auto c : std::vector<Case>{{"AVI ", "H264"}, {"AVI ", "havc"}, {"GAVI", "N264"}, {"GAVI", "E264"},
                                   {"GAVI", "A264"}, {"GAVI", "AAVC"}, {"GAVI", "I264"}, {"GAVI", "HAVC"},
                                   {"DIVX", "havc"}}) {
        SCOPED_TRACE(std::string(c.file) + c.codec);
        // The cast to an array of five chars holds only while each code in the table is exactly
        // four characters plus its terminator.
        codecs::H264Adapter a(fourcc(*reinterpret_cast<const char(*)[5]>(c.file)),
                            fourcc(*reinterpret_cast<const char(*)[5]>(c.codec)));
        EXPECT_EQ(a.enabled, 0);
        a.setParameterSets(pps.data(), 4, sps.data(), 20);
        auto r = process(a, lengthPrefixed, true);
        EXPECT_EQ(r.stored, lengthPrefixed);
        EXPECT_EQ(r.frameAfter, lengthPrefixed);
    }
    EXPECT_EQ(enabledAdapter().enabled, 1);
}

TEST(H264Adapter, StartCodeInputGetsTheBlockBeforeKeyFramesOnly) {
    auto a = enabledAdapter();
    a.setParameterSets(pps.data(), 4, sps.data(), 20);
    EXPECT_EQ(a.parameterSetsLength, 32u);
    const Bytes frame = cat({sc, {0x65, 1, 2, 3}});
    auto key = process(a, frame, true);
    // The pps is passed first to setParameterSets, yet the sps comes first in the stored block.
    EXPECT_EQ(key.stored, cat({sc, sps, sc, pps, frame}));
    EXPECT_EQ(process(a, frame, false).stored, frame);
    // A three-byte start code counts too. Read as a length, its first four bytes would give 0x165
    // = 357, far more than this 5-byte frame holds.
    const Bytes short3 = {0, 0, 1, 0x65, 9};
    EXPECT_EQ(process(a, short3, true).stored, cat({sc, sps, sc, pps, short3}));
    EXPECT_EQ(a.lengthPrefixedInput, 0);
}

TEST(H264Adapter, LengthPrefixedFramesAreConvertedInPlaceAndAlwaysGetTheBlock) {
    auto a = enabledAdapter();
    a.setParameterSets(pps.data(), 4, sps.data(), 20);
    // Units of 5 and 2 bytes with their prefixes: 4 + 5 + 4 + 2 = 15. A prefix and a start code
    // are both four bytes, so the frame keeps its size.
    const Bytes frame = {0, 0, 0, 5, 0x65, 1, 2, 3, 4, 0, 0, 0, 2, 0x06, 7};
    const Bytes converted = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 0, 0, 0, 1, 0x06, 7};
    for (bool key : {true, false}) {
        auto r = process(a, frame, key);
        EXPECT_EQ(r.frameAfter, converted);
        EXPECT_EQ(r.stored, cat({sc, sps, sc, pps, converted}));
    }
    EXPECT_EQ(a.lengthPrefixedInput, 1);
    // Sticky: a first prefix that reads like a start code is still a length.
    Bytes big = cat({{0, 0, 1, 0x2C}, Bytes(300, 0x41)});
    auto r = process(a, big, false);
    EXPECT_EQ(r.frameAfter, cat({sc, Bytes(300, 0x41)}));
}

TEST(H264Adapter, UnitsOutsideOneTo255BytesAreLeftOut) {
    const Bytes unit256(256, 0x67), aux = {0x68, 1};
    struct Case {
        const char* name;
        const uint8_t* extra;
        int32_t extraLength;
    };
    // In each case only the bad unit is dropped; the two-byte one still gets its start code. The
    // null case carries a plausible length of 20, so the pointer itself has to be checked.
    for (auto c : std::vector<Case>{{"256", unit256.data(), 256}, {"0", unit256.data(), 0}, {"null", nullptr, 20}, {"negative", unit256.data(), -1}}) {
        SCOPED_TRACE(c.name);
        auto a = enabledAdapter();
        a.setParameterSets(aux.data(), 2, c.extra, c.extraLength);
        EXPECT_EQ(Bytes(a.parameterSets, a.parameterSets + a.parameterSetsLength), cat({sc, aux}));
    }
    auto a = enabledAdapter();
    a.setParameterSets(nullptr, 0, unit256.data(), 255);
    // 255 is the longest unit accepted: 4 + 255 = 259.
    EXPECT_EQ(a.parameterSetsLength, 259u);
    a.setParameterSets(pps.data(), 4, sps.data(), 20);  // replaces the first block
    EXPECT_EQ(Bytes(a.parameterSets, a.parameterSets + a.parameterSetsLength), cat({sc, sps, sc, pps}));
    // Two absent units are not ignored: they empty the block set just before.
    a.setParameterSets(nullptr, 0, nullptr, 0);
    EXPECT_EQ(a.parameterSetsLength, 0u);
}

TEST(H264Adapter, WithoutParameterSetsFramesPassAsTheyAre) {
    auto a = enabledAdapter();
    const Bytes startCode = cat({sc, {0x65, 1}});
    EXPECT_EQ(process(a, startCode, true).stored, startCode);
    // Conversion does not depend on parameter sets, and the start-code frame before this one did
    // not fix the input form.
    auto r = process(a, {0, 0, 0, 2, 0x65, 1}, true);
    EXPECT_EQ(r.stored, startCode);
}

TEST(H264Adapter, OutputBufferGrowsToExactlyWhatIsNeededAndIsReused) {
    auto a = enabledAdapter();
    a.setParameterSets(pps.data(), 4, sps.data(), 20);
    process(a, cat({sc, Bytes(100, 1)}), true);
    EXPECT_EQ(a.outputCapacity, 32u + 104);
    const uint8_t* first = a.outputBuffer.get();
    // Needs only 32 + 14 = 46 bytes, so the 136-byte buffer stays, neither shrunk nor reallocated.
    process(a, cat({sc, Bytes(10, 1)}), true);
    EXPECT_EQ(a.outputCapacity, 136u);
    EXPECT_EQ(a.outputBuffer.get(), first);
    process(a, cat({sc, Bytes(200, 1)}), true);
    EXPECT_EQ(a.outputCapacity, 32u + 204);
}

TEST(H264Adapter, PrefixesThatDoNotTileStopTheWalkInsideTheFrame) {
    struct Case {
        const char* name;
        // `after` is the whole buffer once the walk ends; `tiled` is the expected return value,
        // true when prefixes and units cover the frame exactly. A leading length of 1 has the same
        // bytes as a start code, so converting it leaves no trace, and a zero length is still a
        // valid unit.
        Bytes frame, after;
        bool tiled;
    };
    const std::vector<Case> cases = {
        {"exact", {0, 0, 0, 1, 9, 0, 0, 0, 0}, {0, 0, 0, 1, 9, 0, 0, 0, 1}, true},
        {"length past the end", {0, 0, 0, 1, 9, 0, 0, 0, 9, 1}, {0, 0, 0, 1, 9, 0, 0, 0, 9, 1}, false},
        {"three bytes left", {0, 0, 0, 1, 9, 0, 0, 0}, {0, 0, 0, 1, 9, 0, 0, 0}, false},
        {"huge length", {0x80, 0, 0, 0, 1, 2}, {0x80, 0, 0, 0, 1, 2}, false},
        {"shorter than a prefix", {7, 7}, {7, 7}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame lives in a buffer of exactly its size, so a stray access shows under ASan.
        auto buffer = std::make_unique<uint8_t[]>(c.frame.size());
        std::copy(c.frame.begin(), c.frame.end(), buffer.get());
        EXPECT_EQ(codecs::H264Adapter::convertLengthPrefixes(buffer.get(), uint32_t(c.frame.size())), c.tiled);
        EXPECT_EQ(Bytes(buffer.get(), buffer.get() + c.frame.size()), c.after);
    }
    auto a = enabledAdapter();
    testlog::clear();
    process(a, {0, 0, 0, 9, 1}, true);
    // The second bad frame adds no line: the expected log holds the message once for two calls on
    // one adapter.
    process(a, {0, 0, 0, 9, 1}, true);
    EXPECT_EQ(testlog::lines(), std::vector<std::string>{"h264: the length prefixes of a frame of 5 bytes do not fit it; converted up to the first that does not"});
}

TEST(H264Adapter, AnEmptyFrameLeavesTheInputFormAlone) {
    auto a = enabledAdapter();
    a.setParameterSets(pps.data(), 4, sps.data(), 20);
    EXPECT_TRUE(process(a, {}, true).stored.empty());
    // Had the empty frame switched the form, the next frame's 0, 0, 0, 1 would be read as a length
    // of 1, which fits its single byte, and the block would appear before a non-key frame.
    EXPECT_EQ(a.lengthPrefixedInput, 0);
    const Bytes frame = cat({sc, {0x65}});
    EXPECT_EQ(process(a, frame, false).stored, frame);
}

TEST(H264Adapter, ThroughTheWriterTheChunkFollowsTheConvertedLength) {
    TempDir dir;
    auto p = makeParam(fourcc("GAVI"));
    setVideo(*p, "havc", 64, 64, 25);
    Bytes frame = {0, 0, 0, 3, 0x65, 1, 2};  // 7 bytes; with the block 7 + 32 = 39, odd
    {
        // The inner scope ends the SingleFile before the file is read back.
        SingleFile f(dir.path("f.avi"), *p);
        f.extra(pps, sps);
        EXPECT_EQ(f.video(frame.data(), int32_t(frame.size()), false), 0);
        EXPECT_EQ(frame, (Bytes{0, 0, 0, 1, 0x65, 1, 2}));  // the host's buffer was converted
    }
    auto b = readFile(dir.path("f.avi"));
    size_t chunk = 4620;
    EXPECT_EQ(fcc(b, chunk), "00dc");
    // The chunk size counts the 39 stored bytes, not the 7 passed in, and leaves out the pad byte.
    EXPECT_EQ(u32(b, chunk + 4), 39u);
    EXPECT_EQ(Bytes(b.begin() + chunk + 8, b.begin() + chunk + 8 + 39), cat({sc, sps, sc, pps, frame}));
    EXPECT_EQ(b[chunk + 8 + 39], 0);  // pad
    // 8 bytes of header, 39 of data and 1 of pad put the next chunk at 48.
    EXPECT_EQ(fcc(b, chunk + 48), "ix00");
    // The first index entry's size field follows the 32-byte index header and the entry's 4-byte
    // offset. Its top bit marks a frame that is not a key frame, as passed above; the low bits
    // must agree with the chunk size.
    EXPECT_EQ(u32(b, chunk + 48 + 36), 0x80000000u | 39);
}

TEST(H264Adapter, Ffv1ExtradataDoesNotReachTheAdapter) {
    TempDir dir;
    auto p = makeParam(fourcc("GAVI"));
    setVideo(*p, "FFV1", 800, 600, 25);
    SingleFile f(dir.path("f.avi"), *p);
    f.extra(pps, sps);
    // Casting the handle back to the writer gives access to the adapter's own state while the file
    // is open. Had these units been stored, the length would be 32.
    EXPECT_EQ(static_cast<avi::AviWriter*>(f.handle())->h264Adapter()->parameterSetsLength, 0u);
}

}  // namespace
