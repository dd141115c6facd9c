// Holds a file as the writer holds the file it is writing: created through
// the platform layer (which takes the writer's lock), filled with the bytes
// of another file, and kept open until standard input ends. The Windows
// step runs mxmux.exe repair against it while it is held.
// usage: mx_hold_open SOURCE HELD
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

std::u16string widen(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mx_hold_open SOURCE HELD\n");
        return 2;
    }
    platform::FileHandle in = platform::openExistingFile(widen(argv[1]).c_str(), false);
    platform::FileHandle out = platform::createFile(widen(argv[2]).c_str());
    if (in == platform::invalidFile || out == platform::invalidFile) {
        std::fprintf(stderr, "mx_hold_open: cannot open %s or create %s\n", argv[1], argv[2]);
        return 1;
    }
    std::vector<char> bytes(size_t(1) << 20);
    uint64_t at = 0;
    for (int64_t n; (n = platform::readAt(in, at, bytes.data(), bytes.size())) > 0; at += uint64_t(n))
        if (!platform::writeAt(out, at, bytes.data(), size_t(n))) return 1;
    platform::closeFile(in);
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    platform::closeFile(out);
    return 0;
}
