// The H.264 adapter alone: parameter sets, then frames in either input form.
// Each frame is a heap block of exactly its length, so the conversion cannot
// touch a byte outside it unnoticed; frames built from units must come out
// as the start-code stream of the same units.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Fourcc.h"
#include "codecs/H264Adapter.h"

namespace {

using common::fourcc;

// Aborts, rather than returning a failure, so that libFuzzer records the input as a crash; unlike
// assert, it still checks when NDEBUG is defined.
void require(bool condition, const char* what) {
    if (condition) return;
    __builtin_printf("fuzz_h264: %s\n", what);
    std::abort();
}

// An empty vector gives a non-null pointer to no bytes; memcpy is skipped there because data() may
// then be null.
std::unique_ptr<uint8_t[]> heapCopy(const std::vector<uint8_t>& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// When wellFormed is set, both vectors have the same length, since a length prefix and a start
// code each take four bytes; the comparisons rely on this to use one length for both.
struct Frame {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> startCodeForm;  // what a well-formed frame must become
    bool wellFormed = false;
};

Frame makeFrame(FuzzedDataProvider& in, bool prefixed) {
    Frame f;
    // Zero selects raw bytes with no promised structure. An exhausted provider also yields zero,
    // so the frame is then empty and not well-formed.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        f.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
        return f;
    }
    f.wellFormed = true;
    int units = in.ConsumeIntegralInRange(1, 5);
    for (int u = 0; u < units; ++u) {
        std::vector<uint8_t> body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 80));
        // Taken from the body itself, because ConsumeBytes returns fewer bytes than asked for when
        // the input runs out.
        uint32_t n = uint32_t(body.size());
        if (prefixed) {
            // Big-endian: a body of 80 bytes gets 00 00 00 50. A body of one byte gets 00 00 00
            // 01, which already equals the start code.
            for (int k = 3; k >= 0; --k) f.bytes.push_back(uint8_t(n >> (8 * k)));
        } else {
            f.bytes.insert(f.bytes.end(), {0, 0, 0, 1});
        }
        f.bytes.insert(f.bytes.end(), body.begin(), body.end());
        f.startCodeForm.insert(f.startCodeForm.end(), {0, 0, 0, 1});
        f.startCodeForm.insert(f.startCodeForm.end(), body.begin(), body.end());
    }
    return f;
}

// Every byte the conversion changed lies in a 4-byte group that now reads
// 00 00 00 01: it rewrites prefixes and nothing else.
void checkOnlyPrefixesChanged(const std::vector<uint8_t>& before, const uint8_t* after) {
    size_t n = before.size();
    for (size_t i = 0; i < n; ++i) {
        if (before[i] == after[i]) continue;
        bool inStartCode = false;
        // Tries each group of four that contains byte i and fits the frame. With n = 10, i = 5
        // tries k = 2 to 5, while i = 9 tries only k = 6. The clamp to 0 keeps i - 3 from
        // wrapping.
        for (size_t k = i >= 3 ? i - 3 : 0; k <= i && k + 4 <= n; ++k)
            if (after[k] == 0 && after[k + 1] == 0 && after[k + 2] == 0 && after[k + 3] == 1) inStartCode = true;
        require(inStartCode, "a byte outside the length prefixes changed");
    }
}

void convertAlone(FuzzedDataProvider& in) {
    Frame f = makeFrame(in, true);
    auto data = heapCopy(f.bytes);
    bool ok = codecs::H264Adapter::convertLengthPrefixes(data.get(), uint32_t(f.bytes.size()));
    // Checked before looking at ok, so a refused frame is held to the same rule.
    checkOnlyPrefixesChanged(f.bytes, data.get());
    if (f.wellFormed) {
        require(ok, "a well-formed length-prefixed frame was refused");
        require(std::memcmp(data.get(), f.startCodeForm.data(), f.bytes.size()) == 0,
                "a well-formed length-prefixed frame did not become its start-code form");
    }
}

void throughAdapter(FuzzedDataProvider& in) {
    uint32_t fileFourcc = in.ConsumeIntegralInRange(0, 7) ? fourcc("GAVI") : in.ConsumeIntegral<uint32_t>();
    uint32_t videoFourcc = in.ConsumeIntegralInRange(0, 7) ? fourcc("havc") : in.ConsumeIntegral<uint32_t>();
    codecs::H264Adapter adapter(fileFourcc, videoFourcc);
    bool prefixedInput = in.ConsumeBool();
    // Ends because each pass takes at least one byte for the choice below.
    while (in.remaining_bytes() > 0) {
        if (in.ConsumeIntegralInRange(0, 5) == 0) {
            // Parameter sets: lengths as the host states them, blocks of
            // exactly that size (none for a length below 1).
            int32_t lengths[2];
            std::unique_ptr<uint8_t[]> blocks[2];
            for (int k = 0; k < 2; ++k) {
                lengths[k] = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 300) : in.ConsumeIntegral<int32_t>();
                // A length outside 1 to 300 still reaches the adapter as stated, but its block has
                // no bytes, so any read through that pointer is out of bounds.
                size_t n = lengths[k] > 0 && lengths[k] <= 300 ? size_t(lengths[k]) : 0;
                std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
                bytes.resize(n);  // the input may run out: the block still has its stated size
                blocks[k] = heapCopy(bytes);
                // Sometimes pairs a positive length with a null pointer.
                if (n && in.ConsumeIntegralInRange(0, 7) == 0) blocks[k].reset();
            }
            adapter.setParameterSets(blocks[0].get(), lengths[0], blocks[1].get(), lengths[1]);
            require(adapter.parameterSetsLength <= codecs::H264Adapter::parameterSetsCapacity,
                    "the parameter-set block outgrew its array");
            continue;
        }
        Frame f = makeFrame(in, prefixedInput);
        int key = in.ConsumeIntegralInRange(0, 2);
        auto data = heapCopy(f.bytes);
        uint32_t length = uint32_t(f.bytes.size()), outLength = 0;
        // Copied before the call, so the checks below compare with what the adapter held going in.
        std::vector<uint8_t> block(adapter.parameterSets, adapter.parameterSets + adapter.parameterSetsLength);
        uint8_t* out = adapter.processFrame(data.get(), length, outLength, key);

        if (prefixedInput) checkOnlyPrefixesChanged(f.bytes, data.get());
        // Pointer identity tells the two permitted results apart: the caller's own block, or the
        // adapter's buffer holding parameter sets and frame.
        if (out == data.get()) {
            require(outLength == length, "the frame itself came back with another length");
            continue;
        }
        require(out == adapter.outputBuffer.get(), "the result is neither the frame nor the output buffer");
        // Length and capacity are settled before the memcmp calls, which keeps those inside the
        // buffer. A 30-byte block and a 100-byte frame must give 130, with the frame starting at
        // offset 30.
        require(outLength == block.size() + length, "the assembled frame has the wrong length");
        require(outLength <= adapter.outputCapacity, "the assembled frame overruns the output buffer");
        require(std::memcmp(out, block.data(), block.size()) == 0, "the parameter sets are not in front");
        require(std::memcmp(out + block.size(), data.get(), length) == 0, "the frame behind the block differs");
        if (f.wellFormed && adapter.lengthPrefixedInput && prefixedInput)
            require(std::memcmp(out + block.size(), f.startCodeForm.data(), length) == 0,
                    "a well-formed length-prefixed frame was not stored in start-code form");
    }
}

}  // namespace

// The first choice picks the bare conversion or a whole adapter session; provider, adapter and
// blocks are all local to one call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        convertAlone(in);
    else
        throughAdapter(in);
    return 0;
}
