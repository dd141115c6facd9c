// Codec knowledge of H.264 configuration records: the parameter sets of an
// avcC record (MP4, MKV) or of start-code bytes (raw streams, transport
// streams, an encoder's global header).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace codecs::h264config {

// An avcC record: its first SPS and first PPS, and the bytes of each frame's
// length prefixes. False when the record is damaged or holds no SPS.
bool parseAvcC(std::span<const uint8_t> record, std::vector<uint8_t>& sps, std::vector<uint8_t>& pps,
               int& lengthSize);

// True when the bytes are an avcC record rather than start codes.
inline bool isAvcC(std::span<const uint8_t> bytes) { return !bytes.empty() && bytes[0] == 1; }

// Start-code bytes: the first SPS and the first PPS (a unit already found
// is kept).
void parseAnnexB(std::span<const uint8_t> bytes, std::vector<uint8_t>& sps, std::vector<uint8_t>& pps);

}  // namespace codecs::h264config
