// How long a container's framing says its file is: what tells an input cut
// short from a shorter whole one. Each case a file's first bytes and its
// length; the framing's length is compared with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tools/mxmux/ContainerLength.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::TempDir;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes zeros(size_t n) { return Bytes(n, 0); }

// An MP4 box of size bytes (its header included), its body zeros up to have bytes.
Bytes box(const char* type, uint32_t size, size_t have) { return be32(size) + text(type) + zeros(have - 8); }
// MPEG-TS packets: the sync byte after lead bytes, count of them.
Bytes ts(size_t packet, size_t lead, int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        Bytes p(packet, 0);
        p[lead] = 0x47;
        b = b + p;
    }
    return b;
}
// MKV: the EBML header (4 bytes of body), then a segment whose size is
// the 8-byte EBML number size (all ones: unknown).
Bytes mkv(uint64_t size) {
    Bytes b = Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x84} + zeros(4) + Bytes{0x18, 0x53, 0x80, 0x67, 0x01};
    for (int i = 6; i >= 0; --i) b.push_back(uint8_t(size >> (8 * i)));
    return b;
}

struct Case {
    const char* name;
    const char* format;  // libavformat's name
    Bytes bytes;
    int64_t declared;    // -1: none told
};

const Case cases[] = {
    {"MKV whole", "matroska,webm", mkv(16) + zeros(16), 21 + 16},
    {"MKV cut inside its segment", "matroska,webm", mkv(1000) + zeros(16), 21 + 1000},
    {"MKV whose segment size was left open", "matroska,webm", mkv(0x00FFFFFFFFFFFFFF) + zeros(16), -1},
    {"MP4 whole", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", 16, 16) + box("mdat", 24, 24), 40},
    {"MP4 cut inside a box", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", 16, 16) + box("mdat", 1000, 24), 1016},
    {"MP4 cut inside a box header", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", 16, 16) + Bytes{0, 0}, 24},
    {"MP4: a box of size 0 runs to the end", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", 16, 16) + box("mdat", 0, 40), 56},
    {"MP4: a 64-bit size", "mov,mp4,m4a,3gp,3g2,mj2",
     box("ftyp", 16, 16) + be32(1) + text("mdat") + be32(0) + be32(5000) + zeros(8), 16 + 5000},
    {"MP4: what is no box ends the framing", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", 16, 16) + zeros(32), 16},
    {"MPEG-TS whole", "mpegts", ts(188, 0, 4), 4 * 188},
    {"MPEG-TS cut inside a packet", "mpegts", ts(188, 0, 4) + zeros(50), 5 * 188},
    {"MPEG-TS with time codes, cut", "mpegts", ts(192, 4, 3) + zeros(10), 4 * 192},
    {"MPEG-TS with checksums, whole", "mpegts", ts(204, 0, 3), 3 * 204},
    {"MPEG-TS out of sync tells nothing", "mpegts", zeros(188 * 4), -1},
    {"AVI cut", "avi", text("RIFF") + le32(1000) + text("AVI ") + zeros(52), 1008},
    {"AVI with an AVIX segment, the odd size padded", "avi",
     text("RIFF") + le32(12) + text("AVI ") + zeros(8) + text("RIFF") + le32(9) + text("AVIX") + zeros(6), 20 + 18},
    {"WAV written to a pipe: its size never patched", "wav", text("RIFF") + le32(0xFFFFFFFF) + text("WAVE") + zeros(52), -1},
    {"a raw stream has no framing", "h264", zeros(64), -1},
};

TEST(ContainerLength, TheFramingsLength) {
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path("input").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        EXPECT_EQ(mxmux::declaredBytes(path, c.format, int64_t(c.bytes.size())), c.declared);
    }
    EXPECT_EQ(mxmux::declaredBytes(dir.path("missing").string(), "avi", 100), -1);
}

}  // namespace
