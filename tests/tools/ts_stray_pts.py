# Moves the PTS of the n-th video PES of an MPEG-TS by +seconds, its DTS
# untouched: one stray stamp. The bytes are changed in place, so the TS
# packets and their continuity counters stay as they were.
# usage: ts_stray_pts.py IN.ts OUT.ts N SECONDS
import sys

src, dst, nth, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
data = bytearray(open(src, "rb").read())
video, count = None, 0
for p in range(0, len(data) - 187, 188):
    assert data[p] == 0x47, "not a 188-byte TS"
    if not data[p + 1] & 0x40:  # no PES starts in this packet
        continue
    pid = (data[p + 1] & 0x1F) << 8 | data[p + 2]
    q = p + 4 + (1 + data[p + 4] if data[p + 3] & 0x20 else 0)  # past the adaptation field
    if data[q:q + 3] != b"\0\0\1":
        continue
    if video is None and 0xE0 <= data[q + 3] <= 0xEF:
        video = pid
    if pid != video:
        continue
    count += 1
    if count < nth:
        continue
    assert data[q + 7] & 0x80, "the PES has no PTS"
    b = data[q + 9:q + 14]
    pts = (b[0] >> 1 & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1
    pts = (pts + round(seconds * 90000)) % (1 << 33)
    data[q + 9:q + 14] = bytes([(b[0] & 0xF1) | (pts >> 29 & 0x0E), pts >> 22 & 0xFF, (pts >> 14 & 0xFE) | 1,
                                pts >> 7 & 0xFF, (pts << 1 & 0xFE) | 1])
    break
assert count == nth, "fewer video PES than asked"
open(dst, "wb").write(data)
