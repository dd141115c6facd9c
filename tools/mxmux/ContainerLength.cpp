#include "ContainerLength.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "tools/aviread/FileWindow.h"

namespace mxmux {
namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Up to n bytes at pos, fewer at the end of the file: the count read, 0
// when reading failed.
size_t readUpTo(aviread::FileWindow& file, uint64_t pos, uint8_t* out, size_t n) {
    if (pos >= file.size()) return 0;
    n = size_t(std::min<uint64_t>(n, file.size() - pos));
    return file.read(pos, out, n) ? n : 0;
}

// An EBML number at pos: its value (without the length marker for a size),
// its length; false when the bytes are not one. An all-ones size is
// "unknown", returned as UINT64_MAX.
bool ebmlNumber(aviread::FileWindow& file, uint64_t pos, bool size, uint64_t& value, int& length) {
    uint8_t b[8];
    if (!file.read(pos, b, 1) || b[0] == 0) return false;
    length = 1;
    while (!(b[0] & (0x80 >> (length - 1)))) ++length;
    if (length > 1 && !file.read(pos + 1, b + 1, size_t(length - 1))) return false;
    value = size ? b[0] & (0xFF >> length) : b[0];
    bool ones = value == uint64_t(0xFF >> length);
    for (int i = 1; i < length; ++i) {
        value = value << 8 | b[i];
        ones = ones && b[i] == 0xFF;
    }
    if (size && ones) value = UINT64_MAX;
    return true;
}

// MKV: the EBML header, then the segment, whose size says where it ends.
int64_t mkvBytes(aviread::FileWindow& file) {
    uint64_t id = 0, size = 0, pos = 0;
    int idLength = 0, sizeLength = 0;
    for (int element = 0; element < 2; ++element) {
        static const uint64_t ids[2] = {0x1A45DFA3, 0x18538067};
        if (!ebmlNumber(file, pos, false, id, idLength) || id != ids[element] ||
            !ebmlNumber(file, pos + idLength, true, size, sizeLength) || size == UINT64_MAX)
            return -1;
        uint64_t start = pos + uint64_t(idLength + sizeLength);
        if (element == 1) return int64_t(start + size);
        pos = start + size;
    }
    return -1;
}

// MP4 and MOV: the top-level boxes, one after another.
int64_t mp4Bytes(aviread::FileWindow& file, int64_t fileBytes) {
    int64_t declared = -1;
    uint8_t b[16];
    uint64_t pos = 0;
    while (pos < uint64_t(fileBytes)) {
        if (readUpTo(file, pos, b, 16) < 8) return int64_t(pos + 8);
        uint64_t size = be32(b);
        for (int i = 4; i < 8; ++i)
            if (b[i] < 0x20 || b[i] > 0x7E) size = 2;  // not a box: the framing ends here
        if (size == 1) size = uint64_t(be32(b + 8)) << 32 | be32(b + 12);
        if (size == 0) size = uint64_t(fileBytes) - pos;
        if (size < 8) break;
        pos += size;
        declared = int64_t(pos);
    }
    return declared;
}

// MPEG-TS: packets each starting with the sync byte; a file that ends
// inside one was cut there.
int64_t tsBytes(aviread::FileWindow& file, int64_t fileBytes) {
    uint8_t b[1];
    for (int64_t packet : tsPackets) {
        int64_t lead = tsLead(packet);
        bool synced = fileBytes >= 3 * packet;
        for (int i = 0; i < 3 && synced; ++i)
            synced = readUpTo(file, uint64_t(i * packet + lead), b, 1) == 1 && b[0] == 0x47;
        if (synced) return (fileBytes + packet - 1) / packet * packet;
    }
    return -1;
}

// WAV and AVI: RIFF forms one after another (AVI's AVIX segments).
int64_t riffBytes(aviread::FileWindow& file, int64_t fileBytes) {
    int64_t declared = -1;
    uint8_t b[8];
    uint64_t pos = 0;
    while (pos + 8 <= uint64_t(fileBytes) && readUpTo(file, pos, b, 8) == 8 && std::memcmp(b, "RIFF", 4) == 0) {
        uint32_t size = common::loadLE32(b + 4);
        if (size == 0 || size == 0xFFFFFFFFu) break;  // written to a pipe: never patched
        pos += 8 + uint64_t(size) + (size & 1);
        declared = int64_t(pos);
    }
    return declared;
}

}  // namespace

int64_t declaredBytes(const std::string& path, const std::string& name, int64_t fileBytes) {
    aviread::FileWindow file;
    if (!file.open(path)) return -1;
    if (name.find("matroska") != std::string::npos) return mkvBytes(file);
    if (name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos) return mp4Bytes(file, fileBytes);
    if (name == "mpegts") return tsBytes(file, fileBytes);
    if (name == "wav" || name == "avi") return riffBytes(file, fileBytes);
    return -1;
}

}  // namespace mxmux
