/*
 * Pulls the first SPS and PPS out of H.264 configuration bytes, copied without their length fields
 * or start codes. parseAvcC walks two counted lists and checks each length before reading on;
 * parseAnnexB first gathers the unit ranges, then picks among them by type.
 */
#include "codecs/H264Config.h"

#include <utility>

namespace codecs::h264config {
namespace {

constexpr uint8_t spsType = 7, ppsType = 8;

uint16_t readBE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

bool parseAvcC(std::span<const uint8_t> record, std::vector<uint8_t>& sps, std::vector<uint8_t>& pps,
               int& lengthSize) {
    const uint8_t* d = record.data();
    int n = int(record.size());
    if (n < 7 || d[0] != 1) return false;
    // The low two bits hold the size minus one: 0xFF gives 4.
    lengthSize = (d[4] & 3) + 1;
    int pos = 6;
    for (int i = 0, count = d[5] & 0x1F; i < count; ++i) {
        if (pos + 2 > n) return false;
        int len = readBE16(d + pos);
        if (pos + 2 + len > n) return false;
        // Filled before the rest of the record is checked, so sps may have changed even when the
        // result is false.
        if (i == 0) sps.assign(d + pos + 2, d + pos + 2 + len);
        pos += 2 + len;
    }
    if (pos >= n) return false;
    for (int i = 0, count = d[pos++]; i < count; ++i) {
        if (pos + 2 > n) return false;
        int len = readBE16(d + pos);
        if (pos + 2 + len > n) return false;
        if (i == 0) pps.assign(d + pos + 2, d + pos + 2 + len);
        pos += 2 + len;
    }
    // A PPS count of zero still succeeds and leaves pps as it was.
    return !sps.empty();
}

void parseAnnexB(std::span<const uint8_t> bytes, std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) {
    const uint8_t* d = bytes.data();
    int n = int(bytes.size());
    std::vector<std::pair<int, int>> units;  // begin, end
    int begin = -1;
    for (int i = 0; i + 2 < n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (begin >= 0) {
                // Zeros ahead of a start code are not part of the unit: in 67 42 00 00 00 01 the
                // code is found at 3, and end moves back to 2.
                int end = i;
                while (end > begin && d[end - 1] == 0) --end;
                units.push_back({begin, end});
            }
            begin = i + 3;
            i += 2;
        }
    }
    if (begin >= 0 && begin < n) units.push_back({begin, n});
    for (auto [b, e] : units) {
        if (e <= b) continue;
        int type = d[b] & 0x1F;
        if (type == spsType && sps.empty()) sps.assign(d + b, d + e);
        if (type == ppsType && pps.empty()) pps.assign(d + b, d + e);
    }
}

}  // namespace codecs::h264config
