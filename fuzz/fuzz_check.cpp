// The reading side of mxmux inspect --check, on bytes from anywhere: the
// reader, the description (into a sink that drops it), the structural
// check and the players' profile check. The input is the file; it lives in
// memory.
#include <cstdint>
#include <cstdio>

#include "tools/aviread/AviRead.h"
#include "tools/aviread/ProfileCheck.h"
#include "MemoryFile.h"

namespace {

std::FILE* nullSink() {
    static std::FILE* sink = [] {
        cookie_io_functions_t drop{};
        drop.write = [](void*, const char*, size_t n) -> ssize_t { return ssize_t(n); };
        return fopencookie(nullptr, "w", drop);
    }();
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file("fuzz_check");
    file.fill(data, size);
    aviread::AviFile avi = aviread::readAviFile(file.path());
    aviread::describeAviFile(avi, nullSink());
    aviread::checkAviFile(file.path());
    aviread::checkProfile(avi, *codecs::findPlayerProfile("home-theater"));
    return 0;
}
