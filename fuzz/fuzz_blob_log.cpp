// Two small parsers of host bytes: the ExtraDataBlob split and the log
// formatter. The blob is a heap block of exactly its stated length; the
// formatter gets a counted argument list on the heap, so a format string
// that reads past its arguments trips AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log/LogFormatter.h"
#include "multistream/MultiStreamMuxer.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    __builtin_printf("fuzz_blob_log: %s\n", what);
    std::abort();
}

bool inside(const uint8_t* p, int32_t length, const uint8_t* blob, int32_t n) {
    return p >= blob && length >= 0 && p - blob <= n && length <= n - (p - blob);
}

void splitBlob(FuzzedDataProvider& in) {
    int32_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange(-8, 512) : in.ConsumeIntegral<int32_t>();
    size_t size = n > 0 && n <= 512 ? size_t(n) : 0;
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
    bytes.resize(size);
    // Steer the lengths into and around the blob now and then.
    for (size_t at : {size_t(0), size_t(in.ConsumeIntegralInRange<size_t>(0, size))})
        if (at + 4 <= size && in.ConsumeBool()) {
            int32_t length = in.ConsumeIntegralInRange<int32_t>(-2, n + 2);
            std::memcpy(bytes.data() + at, &length, 4);
        }
    auto blob = std::make_unique<uint8_t[]>(size);
    if (size) std::memcpy(blob.get(), bytes.data(), size);
    const uint8_t* p = in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : blob.get();
    // A length beyond the block is a host that lies about its blob; only
    // lengths that describe the block are passed.
    if (n > int32_t(size)) n = int32_t(size);

    multistream::ExtraDataUnits u = multistream::splitExtraDataBlob(p, n);
    if (u.extraData) require(inside(u.extraData, u.extraLength, p, n), "the first unit does not lie inside the blob");
    if (u.auxData) require(inside(u.auxData, u.auxLength, p, n), "the second unit does not lie inside the blob");
    if (!u.extraData) require(u.extraLength == 0, "an absent first unit has a length");
    if (!u.auxData) require(u.auxLength == 0, "an absent second unit has a length");
    require(!(u.extraData && u.extraOutside) && !(u.auxData && u.auxOutside), "a unit is both present and outside");
    if (u.extraData && u.auxData) require(u.auxData >= u.extraData + u.extraLength, "the units overlap");
}

// The format with "%%" read as '%' and everything else as it stands: what
// a call without arguments must give, whatever conversions it names.
std::u16string literal(const std::u16string& format) {
    std::u16string out;
    for (size_t i = 0; i < format.size(); ++i) {
        out.push_back(format[i]);
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') ++i;
    }
    return out;
}

void formatLine(FuzzedDataProvider& in) {
    std::vector<std::unique_ptr<char16_t[]>> texts;
    size_t count = in.ConsumeIntegralInRange<size_t>(0, 6);
    auto args = std::make_unique<zqlog::LogArg[]>(count);
    for (size_t i = 0; i < count; ++i) {
        zqlog::LogArg& a = args[i];
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0: a.kind = zqlog::LogArg::Kind::Int; a.i = in.ConsumeIntegral<int>(); break;
            case 1: a.kind = zqlog::LogArg::Kind::UInt; a.u = in.ConsumeIntegral<unsigned>(); break;
            case 2: a.kind = zqlog::LogArg::Kind::ULongLong; a.ull = in.ConsumeIntegral<unsigned long long>(); break;
            case 3: a.kind = zqlog::LogArg::Kind::Double; a.d = in.ConsumeFloatingPoint<double>(); break;
            case 4: a.kind = zqlog::LogArg::Kind::Text; a.text = nullptr; break;
            default: {
                size_t n = in.ConsumeIntegralInRange<size_t>(0, 16);
                texts.push_back(std::make_unique<char16_t[]>(n + 1));
                for (size_t k = 0; k < n; ++k) texts.back()[k] = char16_t(in.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF));
                a.kind = zqlog::LogArg::Kind::Text;
                a.text = texts.back().get();
            }
        }
    }
    // The format: mostly the conversions and their near misses, some noise.
    static const char16_t* const pieces[] = {u"%d", u"%X", u"%llu", u"%0.6f", u"%s", u"%ls", u"%c", u"%%", u"%",
                                             u"%l", u"%ll", u"%0.6", u"%u", u"%p", u"%n", u"%5d", u"x", u" "};
    std::u16string format;
    while (in.remaining_bytes() > 0 && format.size() < 200) {
        if (in.ConsumeIntegralInRange(0, 3) == 0)
            format.push_back(char16_t(in.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF)));
        else
            format += pieces[in.ConsumeIntegralInRange<size_t>(0, std::size(pieces) - 1)];
    }
    auto text = std::make_unique<char16_t[]>(format.size() + 1);
    std::memcpy(text.get(), format.c_str(), (format.size() + 1) * sizeof(char16_t));

    std::u16string out = zqlog::formatLog(text.get(), std::span<const zqlog::LogArg>(args.get(), count));
    zqlog::toUtf8(out);
    require(zqlog::formatLog(text.get(), std::span<const zqlog::LogArg>()) == literal(format),
            "a conversion without an argument was not copied literally");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        splitBlob(in);
    else
        formatLine(in);
    return 0;
}
