// How long a container's own framing says its file is, from the file's
// bytes alone: a file cut short often reads as a shorter whole one, and
// only its framing shows the cut. Plain byte parsing, without libav.
#pragma once

#include <cstdint>
#include <string>

namespace mxmux {

// MPEG-TS packet sizes: plain, with a time code first (its sync byte
// after it), with a checksum after.
constexpr int64_t tsPackets[3] = {188, 192, 204};
// The bytes before a packet's sync byte.
constexpr int64_t tsLead(int64_t packet) { return packet == 192 ? 4 : 0; }

// The bytes the framing says the file at path holds, read as the demuxer
// formatName (libavformat's name) reads it: MKV's segment size, the extent
// of MP4's top-level boxes, the RIFF forms of WAV and AVI, MPEG-TS's whole
// packets. fileBytes: the file's length. -1 when the framing tells none
// (raw streams, a size left open) or the file cannot be read.
int64_t declaredBytes(const std::string& path, const std::string& formatName, int64_t fileBytes);

}  // namespace mxmux
