#!/usr/bin/env bash
# AC-3 and MP3 at the speed of their source in every reader: readers count
# a chunk as ceil(size / nBlockAlign) frames, so a format block whose
# nBlockAlign is below the largest frame plays the sound slower. One table
# of rates, copied and transcoded, each row a 2.5 s source with a beep at
# 1 s: the length ffmpeg decodes and GStreamer reports, and the beep, within
# one frame of the source's. Then a file as the writer wrote it before
# nBlockAlign followed the frames: the check names it, repair mends it.
# usage: mxmux_audiotiming.sh MXMUX WORKDIR
set -euo pipefail

MXMUX=$1
WORK=$2/audiotiming
CASE=audiotiming
# shellcheck source=mxmux_common.sh
. "$(dirname "$0")/mxmux_common.sh"

# heard FILE: seconds of sound as ffmpeg plays it, by the packets' times.
heard() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -f s16le - | wc -c |
    awk -v r="$(probe "$1" a:0 sample_rate)" '{ printf "%.6f", $1 / 2 / r }'
}
# gst_length FILE: the duration GStreamer gives the file, in seconds.
gst_length() {
  gst-discoverer-1.0 "$1" | awk '/^ *Duration:/ { split($2, t, ":"); printf "%.6f", t[1] * 3600 + t[2] * 60 + t[3]; exit }'
}
near() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { exit !((a - b)^2 <= f * f) }'; }

# timing FILE: "LENGTH BEEP..." in seconds, as ffmpeg plays FILE.
timing() { echo "$(heard "$1") $(beeps "$1" | tr '\n' ' ')"; }

# in_time WANT OUT FRAME: OUT's length in ffmpeg and GStreamer and its
# beeps within FRAME seconds of WANT ("LENGTH BEEP...").
in_time() {
  local got gst
  got=$(timing "$2")
  gst=$(gst_length "$2")
  near "$gst" "${1%% *}" "$3" || fail "$2: GStreamer gives $gst s, expected ${1%% *} s"
  awk -v want="$1" -v got="$got" -v f="$3" -v out="$2" 'BEGIN {
    n = split(want, w, " "); m = split(got, g, " ")
    if (n != m) { printf "%s: length and beeps %s s, expected %s s\n", out, got, want; exit 1 }
    for (i = 1; i <= n; i++) if ((w[i] - g[i])^2 > f * f) { printf "%s: length and beeps %s s, expected %s s\n", out, got, want; exit 1 } }' >&2 ||
    fail "$2: out of time"
}
# frame CODEC RATE: one frame's seconds.
frame() {
  local samples=1152
  [ "$1" = ac3 ] && samples=1536
  [ "$1" = mp3 ] && [ "$2" -lt 30000 ] && samples=576
  awk -v r="$2" -v n="$samples" 'BEGIN { printf "%.6f", n / r }'
}

check_passes() {
  local report
  report=$("$MXMUX" inspect "$1" --check) || fail "inspect --check fails on $1: $(echo "$report" | sed -n '/^check:/,$p')"
}

beep() { echo "sine=f=1000:r=$1,volume=enable='not(between(t,1,1.1))':volume=0"; }

# encode CODEC RATE CHANNELS BITRATE OUT [SECONDS]: BITRATE in kb/s, or v
# for MP3 at its best VBR quality.
encode() {
  local how
  case "$1:$4" in
    ac3:*) how="-c:a ac3 -b:a ${4}k" ;;
    mp3:v) how="-c:a libmp3lame -q:a 0 -write_xing 0 -id3v2_version 0" ;;
    mp3:*) how="-c:a libmp3lame -b:a ${4}k -write_xing 0 -id3v2_version 0" ;;
  esac
  # shellcheck disable=SC2086
  ff -f lavfi -i "$(beep "$2")" -t "${6:-2.5}" -ac "$3" $how "$5"
}

# row CODEC RATE CHANNELS BITRATE HOW: one output, made and held against its source.
row() {
  local codec=$1 rate=$2 channels=$3 bitrate=$4 how=$5 name=$1_$2_$4_$5 format=AVI
  [ "$codec" = ac3 ] && format=GAVI
  if [ "$how" = copy ]; then
    encode "$codec" "$rate" "$channels" "$bitrate" "$name.$codec"
    "$MXMUX" "$name.$codec" -o "$name.avi" --format "$format" -q || fail "$name: mxmux failed"
    in_time "$(timing "$name.$codec")" "$name.avi" "$(frame "$codec" "$rate")"
  else
    # Held against the same encoding in ffmpeg's own file: the encoder's
    # priming and padding make it longer than the samples by up to two frames.
    ff -f lavfi -i "$(beep "$rate")" -t 2.5 -ac "$channels" "$name.wav"
    encode "$codec" "$rate" "$channels" "$bitrate" "$name.$codec"
    "$MXMUX" "$name.wav" -o "$name.avi" --format "$format" --audio-codec "$codec" --audio-bitrate "${bitrate}k" -q ||
      fail "$name: mxmux failed"
    [ "$(probe "$name.avi" a:0 sample_rate)" = "$rate" ] || fail "$name: encoded at $(probe "$name.avi" a:0 sample_rate) Hz"
    in_time "$(timing "$name.$codec")" "$name.avi" "$(frame "$codec" "$rate")"
  fi
  check_passes "$name.avi"
}

# changed CODEC RATE FIRST SECOND: a stream whose rate goes from FIRST to
# SECOND kb/s half way, as a broadcast's does. (Stereo both: ffmpeg's
# filters cannot follow a change of channels, which the file times right.)
changed() {
  local name=$1_$2_$3to$4 format=AVI
  [ "$1" = ac3 ] && format=GAVI
  encode "$1" "$2" 2 "$3" "$name.1.$1" 1.25
  encode "$1" "$2" 2 "$4" "$name.2.$1" 1.25
  cat "$name.1.$1" "$name.2.$1" >"$name.$1"
  "$MXMUX" "$name.$1" -o "$name.avi" --format "$format" -q || fail "$name: mxmux failed"
  # The parts one after the other (ffmpeg does not time the joined raw stream by its frames).
  in_time "$(awk -v a="$(timing "$name.1.$1")" -v b="$(timing "$name.2.$1")" 'BEGIN {
    n = split(a, x, " "); m = split(b, y, " "); printf "%.6f", x[1] + y[1]
    for (i = 2; i <= n; i++) printf " %s", x[i]; for (i = 2; i <= m; i++) printf " %.6f", x[1] + y[i] }')" \
    "$name.avi" "$(frame "$1" "$2")"
  check_passes "$name.avi"
}

# CODEC|RATE|CHANNELS|BITRATES (kb/s; v: VBR)|HOW
# (mxmux encodes MP3 at 32 kHz and above, and at a constant rate: a 16 kHz
# or VBR source is copied only.)
TABLE='
ac3|48000|6|192 256 320 384 448 512 576 640|copy transcode
ac3|44100|6|192 256 320 384 448 512 576 640|copy transcode
ac3|32000|6|192 256 320 384 448 512 576 640|copy transcode
mp3|16000|1|64 128 160 v|copy
mp3|32000|2|128 192 256 320 v|copy
mp3|32000|2|128 256 320|transcode
'

rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"

# Rows run side by side, each in its own subshell; a failure names itself.
# Each row leaves its status in a file: a job that wait -n has reaped can
# no longer be waited for by its pid.
rows=0
run() {
  local i=$rows
  rows=$((rows + 1))
  ( ("$@") >"log.$i" 2>&1; echo $? >"status.$i" ) &
  while [ "$(jobs -rp | wc -l)" -ge 6 ]; do wait -n || true; done
}
while IFS='|' read -r codec rate channels bitrates hows; do
  [ -n "$codec" ] || continue
  for how in $hows; do
    for bitrate in $bitrates; do run row "$codec" "$rate" "$channels" "$bitrate" "$how"; done
  done
done <<<"$TABLE"
run changed ac3 48000 192 448
run changed mp3 32000 128 320
wait
failed=0
for ((i = 0; i < rows; i++)); do
  [ "$(cat "status.$i" 2>/dev/null)" = 0 ] || { cat "log.$i" >&2; failed=1; }
done
[ "$failed" = 0 ] || exit 1

# A file as the writer left it before nBlockAlign followed the frames:
# the same bytes with the old value (AC-3 1536, MP3 at 16 kHz 576).
old_header() {
  cp "$1" "$3"
  python3 - "$3" "$2" <<'EOF'
import struct, sys
path, value = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    b = f.read(8192)
    f.seek(b.index(b"strf") + 8 + 12)
    f.write(struct.pack("<H", value))
EOF
}
for old in "ac3_48000_448_copy 1536 ac3" "mp3_16000_160_copy 576 mp3"; do
  read -r name value codec <<<"$old"
  rate=${name#*_}
  rate=${rate%%_*}
  old_header "$name.avi" "$value" "old.$name.avi"
  report=$("$MXMUX" inspect "old.$name.avi" --check) && fail "old.$name.avi: the check finds nothing"
  [[ $report == *"more than its nBlockAlign $value: readers count its"*"times slower"* ]] ||
    fail "old.$name.avi: the check does not name the slow sound: $report"
  # In place and into a new file: the one field mended, the rest as it was.
  cp "old.$name.avi" "inplace.$name.avi"
  said=$("$MXMUX" repair "inplace.$name.avi") || fail "repair of inplace.$name.avi failed: $said"
  [[ $said == *"whole"*"nBlockAlign $value raised to"*"mended in place, nothing else changed" ]] ||
    fail "repair of inplace.$name.avi says: $said"
  cmp -s "inplace.$name.avi" "$name.avi" || fail "inplace.$name.avi: repaired, yet not the file the writer writes now"
  "$MXMUX" repair "old.$name.avi" -o "copy.$name.avi" >/dev/null || fail "repair -o of old.$name.avi failed"
  cmp -s "copy.$name.avi" "$name.avi" || fail "copy.$name.avi: repaired, yet not the file the writer writes now"
  old_header "$name.avi" "$value" "check.$name.avi"
  cmp -s "old.$name.avi" "check.$name.avi" || fail "repair -o changed old.$name.avi"
  in_time "$(timing "$name.$codec")" "inplace.$name.avi" "$(frame "$codec" "$rate")"
  # Crash-cut: the writer's close, run by repair, raises it as well.
  head -c $(($(stat -c %s "old.$name.avi") * 2 / 3)) "old.$name.avi" >"cut.$name.avi"
  said=$("$MXMUX" repair "cut.$name.avi") || fail "repair of cut.$name.avi failed: $said"
  [[ $said == *"audio:    nBlockAlign $value raised to"* ]] || fail "repair of cut.$name.avi says: $said"
  check_passes "cut.$name.avi"
  # Two thirds of the sound, at its speed: GStreamer and ffmpeg agree, and
  # it is shorter than the whole.
  got=$(heard "cut.$name.avi")
  near "$(gst_length "cut.$name.avi")" "$got" "$(frame "$codec" "$rate")" ||
    fail "cut.$name.avi: GStreamer gives $(gst_length "cut.$name.avi") s, ffmpeg plays $got s"
  awk -v a="$got" -v b="$(heard "$name.avi")" 'BEGIN { exit !(a < b) }' || fail "cut.$name.avi: ffmpeg plays $got s"
done
echo "audiotiming: all rows pass"
