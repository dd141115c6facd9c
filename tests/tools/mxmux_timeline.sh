#!/usr/bin/env bash
# mxmux on the timestamps real files carry and on inputs cut short or
# damaged: one table of small generated sources with markers (a white
# picture and a beep at the same source times), each with the exit status,
# the output's rate, frames and duration, and where its markers must be.
# usage: mxmux_timeline.sh MXMUX WORKDIR
set -euo pipefail

MXMUX=$1
WORK=$2/timeline
CASE=timeline
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=mxmux_common.sh
. "$(dirname "$0")/mxmux_common.sh"

# Markers at 30 fps frames 50, 97 and 160 (1.667, 3.233 and 5.333 s).
at="between(t\,50/30\,50/30+0.06)+between(t\,97/30\,97/30+0.06)+between(t\,160/30\,160/30+0.06)"
# A beep where the expression of t holds, silence elsewhere.
beep_at() { echo "sine=f=1000:r=48000:samples_per_frame=48,volume=enable='not($1)':volume=0"; }
make_sources() {
  local x="-c:v libx264 -preset ultrafast -g 30 -bf 0 -pix_fmt yuv420p" pic="drawbox=c=white:t=fill:enable='$at'"
  local beep
  beep=$(beep_at "$at")
  ff -f lavfi -i testsrc2=size=160x120:rate=30:d=6 -f lavfi -i "$beep" -t 6 -vf "$pic" $x -c:a aac src.mp4
  # A lossless trim: an edit list hides the half second after the key frame.
  ff -ss 1.5 -i src.mp4 -c copy edit.mp4
  ff -i src.mp4 -c:v copy -c:a mp2 a.ts
  ff -i src.mp4 -c:v copy -c:a mp2 -output_ts_offset 500 b.ts
  cat a.ts b.ts >concat.ts
  # Cut inside a group of pictures, on a packet boundary.
  dd if=a.ts of=midgop.ts bs=188 skip=$(($(stat -c %s a.ts) / 188 / 5)) status=none
  head -c $(($(stat -c %s a.ts) * 3 / 5 + 100)) a.ts >cut.ts
  ff -i src.mp4 -c copy src.mkv
  head -c $(($(stat -c %s src.mkv) * 3 / 5)) src.mkv >cut.mkv
  ff -i src.mp4 -c copy -movflags +faststart fast.mp4
  head -c $(($(stat -c %s fast.mp4) * 3 / 5)) fast.mp4 >cut_fast.mp4
  # 64 KiB zeroed in the middle (a source large enough to have more after).
  ff -f lavfi -i testsrc2=size=320x240:rate=30:d=6 -f lavfi -i "$beep" -t 6 -vf "$pic" $x -qp 10 -c:a aac big.mkv
  cp big.mkv zeroed.mkv
  dd if=/dev/zero of=zeroed.mkv bs=1024 seek=$(($(stat -c %s big.mkv) / 2048)) count=64 conv=notrunc status=none
  # No key frame at all: the IDR pictures taken out of a stream.
  ff -f lavfi -i testsrc2=size=160x120:rate=30:d=1 -c:v libx264 -preset ultrafast -g 1000 -bf 0 -pix_fmt yuv420p \
    -bsf:v filter_units=remove_types=5 -f h264 nokey.h264
  ff -i nokey.h264 -c copy -copyinkf nokey.mkv
  # The sync sources: a 2 s gap in the pictures, and sound 0.5 s late.
  ff -f lavfi -i testsrc2=size=160x120:rate=30:d=8 -f lavfi -i "$beep" -t 8 \
    -vf "$pic,select='not(between(t,2.5,4.5))'" -fps_mode passthrough $x -c:a aac gap.mp4
  ff -f lavfi -i "$beep" -t 6 -c:a ac3 beep.ac3
  ff -f lavfi -i "testsrc2=size=160x120:rate=30:d=6.5" -itsoffset 0.5 -ss 0.5 -i beep.ac3 -vf "$pic" $x -c:a copy late.mp4
  # Salvage. 64 KiB zeroed where the second cluster of a 10 s MKV with one
  # key frame starts: the demuxer finds only the last audio after it.
  lose_cluster() {
    cp "$1" "$2"
    dd if=/dev/zero of="$2" bs=1 seek=$(($(grep -obUaP '\x1f\x43\xb6\x75' "$1" | sed -n 2p | cut -d: -f1) - 100)) \
      count=65536 conv=notrunc status=none
  }
  ff -f lavfi -i testsrc2=size=160x120:rate=30:d=10 -f lavfi -i "$beep" -t 10 -vf "$pic" ${x/-g 30/-g 300} -c:a aac long.mkv
  lose_cluster long.mkv lost.mkv
  # The same with 2 s clusters and copied sound, MP3 and AC-3: the hole
  # takes 2 to 4 s, the sound after it has its time.
  ff -f lavfi -i testsrc2=size=160x120:rate=30:d=10 -f lavfi -i "$beep" -t 10 -vf "$pic" ${x/-g 30/-g 300} \
    -c:a libmp3lame -cluster_time_limit 2000 long_mp3.mkv
  ff -i long_mp3.mkv -f lavfi -i "$beep" -t 10 -map 0:v -map 1:a -c:v copy -c:a ac3 -cluster_time_limit 2000 long_ac3.mkv
  lose_cluster long_mp3.mkv hole_mp3.mkv
  lose_cluster long_ac3.mkv hole_ac3.mkv
  # An MP4 whose video sample at 3 s points past the file's end: the
  # demuxer says the end there, and reads on after it.
  python3 -c '
import struct
d = bytearray(open("src.mp4", "rb").read())
i = d.find(b"stco")
entry = i + 12 + 4 * (struct.unpack(">I", d[i + 8:i + 12])[0] // 2)
d[entry:entry + 4] = struct.pack(">I", 0x7FFFFF00)
open("stco.mp4", "wb").write(d)'
  # HEVC with 15 KB zeroed near its end, where the decoder misses nothing,
  # and a TS whose first key frame is zeroed: the demuxer passes over the
  # bytes without a word.
  ff -f lavfi -i testsrc2=size=320x240:rate=25:d=1.6 -f lavfi -i sine=r=48000 -t 1.6 -c:v libx265 \
    -x265-params log-level=error -g 10 -pix_fmt yuv420p -c:a mp2 hevc.ts
  cp hevc.ts hevc15k.ts
  dd if=/dev/zero of=hevc15k.ts bs=1 seek=$(($(stat -c %s hevc.ts) - 20520)) count=15000 conv=notrunc status=none
  cp a.ts key0.ts
  dd if=/dev/zero of=key0.ts bs=188 seek=2 count=32 conv=notrunc status=none
  # AVI files this writer wrote: one chunk id changed, 64 KiB zeroed, and a
  # crash's temporary file (the mux killed while a stalled pipe holds it)
  # with 64 KiB zeroed.
  "$MXMUX" src.mp4 -o clean.avi -q
  python3 -c '
import sys
d = bytearray(open("clean.avi", "rb").read())
i = d.find(b"00dc", len(d) // 2)
d[i + 1:i + 2] = b"X"
open("chunkid.avi", "wb").write(d)'
  cp clean.avi zeroed.avi
  dd if=/dev/zero of=zeroed.avi bs=1024 seek=$(($(stat -c %s clean.avi) / 2048)) count=64 conv=notrunc status=none
  ff -f lavfi -i testsrc2=size=320x240:rate=30:d=20 -f lavfi -i sine=r=48000 -t 20 $x -qp 10 -c:a aac big20.mkv
  rm -f stall.mkv .crashed.avi.*.part
  mkfifo stall.mkv
  (
    head -c $(($(stat -c %s big20.mkv) / 2)) big20.mkv
    exec sleep 30
  ) >stall.mkv &
  local feeder=$! muxer part=""
  "$MXMUX" stall.mkv -o crashed.avi -q &
  muxer=$!
  for _ in $(seq 200); do
    part=$(find . -maxdepth 1 -name '.crashed.avi.*.part' -size +1000k -printf '%f\n')
    [ -n "$part" ] && break
    sleep 0.1
  done
  sleep 0.5
  kill -KILL $muxer
  { wait $muxer; } 2>/dev/null || true
  kill $feeder
  [ -n "$part" ] || fail "the stalled mux wrote no crash file"
  mv "$part" crash.avi
  dd if=/dev/zero of=crash.avi bs=1024 seek=$(($(stat -c %s crash.avi) / 2048)) count=64 conv=notrunc status=none
  # A clean cut into an open group of pictures (its leading frames refer to
  # pictures before the cut), and an MKV that starts at its non-IDR key frame.
  ff -f lavfi -i testsrc2=size=160x120:rate=30:d=6 -f lavfi -i "$beep" -t 6 -vf "$pic" -c:v libx264 -preset ultrafast \
    -x264-params open-gop=1:keyint=30:min-keyint=30:scenecut=0 -bf 3 -pix_fmt yuv420p -c:a mp2 open.ts
  dd if=open.ts of=opengop.ts bs=188 skip=$(($(stat -c %s open.ts) / 188 / 5)) status=none
  ff -ss 2 -i open.ts -c copy opengop.mkv
  # A TS cut inside a group of pictures longer than the read-ahead: 25 fps,
  # a key frame every 10 s, the first 30 % cut off.
  local at25="between(t\,5\,5.06)+between(t\,10.4\,10.46)+between(t\,11.2\,11.26)"
  ff -f lavfi -i testsrc2=size=160x120:rate=25:d=12 -f lavfi -i "$(beep_at "$at25")" -t 12 \
    -vf "drawbox=c=white:t=fill:enable='$at25'" -c:v libx264 -preset ultrafast -g 250 -keyint_min 250 \
    -sc_threshold 0 -bf 0 -pix_fmt yuv420p -c:a mp2 longgop_src.ts
  dd if=longgop_src.ts of=longgop.ts bs=188 skip=$(($(stat -c %s longgop_src.ts) / 188 * 3 / 10)) status=none
  # A screen recording: a frame only where the picture changes (9 frames
  # in 8 s, 1/1000), two of them one-frame flashes.
  local flash="between(t\,3\,3.04)+between(t\,5\,5.04)"
  ff -f lavfi -i color=c=0x202020:size=160x120:rate=25:d=8 -f lavfi -i "$(beep_at "$flash")" -t 8 \
    -vf "drawbox=c=0x606060:t=fill:enable='gte(t,1)',drawbox=x=40:c=0x909090:t=fill:enable='gte(t,2.6)',drawbox=y=30:c=0x404040:t=fill:enable='gte(t,4.4)',drawbox=x=80:c=0x707070:t=fill:enable='gte(t,6)',drawbox=c=white:t=fill:enable='$flash',mpdecimate" \
    -fps_mode vfr $x -c:a aac screen.mkv
  # One video PTS moved 20000 s ahead of its DTS (the 40th PES), in H.264
  # and MPEG-2 with B-frames.
  local at4="between(t\,1\,1.04)+between(t\,3\,3.04)"
  for codec in libx264 mpeg2video; do
    ff -f lavfi -i testsrc2=size=160x120:rate=25:d=4 -f lavfi -i "$(beep_at "$at4")" -t 4 \
      -vf "drawbox=c=white:t=fill:enable='$at4'" -c:v $codec -bf 2 -g 50 -pix_fmt yuv420p -c:a mp2 bf.ts
    python3 "$HERE/ts_stray_pts.py" bf.ts "stray_$codec.ts" 40 20000
  done
  # 59.94 and 120 fps, for a profile's 30: flashes at frames 0 and 120
  # (240), kept, and at 61 (122), which the division drops.
  ff -f lavfi -i "testsrc2=size=160x120:rate=60000/1001:d=5" -f lavfi -i "$(beep_at "between(t\,0\,0.03)+between(t\,61*1001/60000\,61*1001/60000+0.03)+between(t\,120*1001/60000\,120*1001/60000+0.03)")" -t 5 \
    -vf "drawbox=c=white:t=fill:enable='eq(n,0)+eq(n,61)+eq(n,120)'" $x -c:a aac r5994.mp4
  ff -f lavfi -i "testsrc2=size=160x120:rate=120:d=5" -f lavfi -i "$(beep_at "between(t\,0\,0.03)+between(t\,122/120\,122/120+0.03)+between(t\,2\,2.03)")" -t 5 \
    -vf "drawbox=c=white:t=fill:enable='eq(n,0)+eq(n,122)+eq(n,240)'" $x -c:a aac r120.mp4
  rm a.ts b.ts src.mkv fast.mp4 big.mkv nokey.h264 beep.ac3 long.mkv long_mp3.mkv long_ac3.mkv hevc.ts clean.avi big20.mkv stall.mkv open.ts longgop_src.ts bf.ts
}

# marks FILE: "PICTURE BEEP" seconds from the file's video start, a line
# a marker.
marks() {
  local shift
  shift=$(awk -v f="$(ffprobe -v error -show_entries format=start_time -of default=nw=1:nk=1 "$1")" \
    -v v="$(probe "$1" v:0 start_time)" 'BEGIN { print f - v }')
  paste <(ffmpeg -nostdin -v error -i "$1" -map 0:v:0 \
    -vf "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-" -f null - |
    awk -v s="$(probe "$1" v:0 start_time)" '/pts_time:/ { sub(/.*pts_time:/, ""); t = $1 }
      /YAVG=/ { sub(/.*=/, ""); w = ($1 > 200); if (w && !was) printf "%.6f\n", t - s; was = w }') \
    <(ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -f s16le - |
      python3 -c '
import sys, array
a = array.array("h", sys.stdin.buffer.read())
rate, shift, last = float(sys.argv[1]), float(sys.argv[2]), -1e9
for n, x in enumerate(a):
    if abs(x) > 1000:
        if n - last >= rate * 0.05: print("%.6f" % (n / rate + shift))
        last = n' "$(probe "$1" a:0 sample_rate)" "$shift")
}

# in_sync OUT TIMES RATE: OUT's pictures and beeps are at TIMES (seconds
# from its start), each within one frame at RATE; "PICTURES;BEEPS" where a
# beep falls where there is no picture (before the video starts, in a gap).
in_sync() {
  local pics=${2%;*} beeps=${2#*;} f
  f=$(awk -v r="$3" 'BEGIN { split(r, q, "/"); print 1.03 * q[2] / q[1] }')
  check_marks "$1" pictures 1 "$pics" "$f"
  check_marks "$1" beeps 2 "$beeps" "$f"
}
check_marks() {
  marks "$1" | awk -F '\t' -v col="$3" -v want="$4" -v f="$5" -v what="$1: $2" '
    BEGIN { n = split(want, w, " ") }
    $col != "" { k++; if (k > n || ($col - w[k])^2 > f * f) { printf "%s: %d at %s s, expected %s s\n", what, k, $col, w[k]; bad = 1 } }
    END { if (k != n) { printf "%s: %d, expected %d\n", what, k, n; bad = 1 }; exit bad }' >&2 ||
    fail "$1: markers out of place"
}

mkdir -p "$WORK"
cd "$WORK"
rm -f ./*.AVI.avi ./*.GAVI.avi ./*.DIVX.avi
# Sources made by an older table are made afresh.
[ sources.made -nt "$0" ] || { make_sources && touch sources.made; }
[ "$(ffprobe -v error -show_entries stream=start_time -of csv=p=0 edit.mp4 | tr '\n' ' ')" = "0.000000 0.000000 " ] &&
  [ "$(ffprobe -v error -select_streams v -show_entries packet=pts_time -read_intervals %+#1 -of csv=p=0 edit.mp4)" = \
    -0.500000 ] || fail "edit.mp4 no longer hides half a second of video behind its edit list"
[ "$(ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 nokey.mkv | grep -c K)" = 0 ] ||
  fail "nokey.mkv has a key frame"

# SOURCE|FORMAT|STATUS|RATE FRAMES DURATION|MARKERS (s from the output's start)|WHAT THE SUMMARY OR SENTENCE SAYS
# A SOURCE of <FILE comes through a pipe, as -; MARKERS "any": the input
# has no clock to hold them to (AVI after lost chunks), or none, or a copy
# keeps B-frames, which readers of AVI show late (see docs/mxmux.md).
# (A copy of H.264 with B-frames is shown two frames late by readers, as
# AVI stores no presentation times: stray_libx264.ts's pictures in "AVI ".
# The stray stamps' rows: 100 frames for the 4 s, so nothing fills time.)
while IFS='|' read -r src format status want times words; do
  file=${src#<}
  in=$file out=$file.$format.avi
  [ "$file" = "$src" ] || in=- out=piped.$out
  run=0
  said=$("$MXMUX" "$in" -o "$out" --format "$format" 2>&1 <"$file") || run=$?
  [ "$run" = "$status" ] || fail "$src to $format: exit $run, expected $status: $said"
  [[ $said == *"$words"* ]] || fail "$src to $format: '$words' not said: $said"
  [ "$(echo "$said" | grep -c '^mxmux:')" -le 1 ] || fail "$src to $format: more than one sentence: $said"
  if [ "$want" = - ]; then
    [ ! -e "$out" ] || fail "$src to $format: refused, yet $out was written"
    continue
  fi
  report=$("$MXMUX" inspect "$out" --check) || fail "inspect --check fails on $out: $(echo "$report" | sed -n '/^check:/,$p')"
  got="$(probe "$out" v:0 r_frame_rate) $(probe "$out" v:0 nb_frames) $(probe "$out" v:0 duration)"
  [ "$got" = "$want" ] || fail "$out: rate, frames and duration are $got, expected $want"
  errors=$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)
  # Known gap: zeros inside a copied frame that the demuxer reads as whole
  # go through undecoded (a copy is not decoded). A copy that starts at a
  # key frame of an open group of pictures refers to pictures before it, as
  # the source does: readers say so of both.
  [ -z "$errors" ] || [ "$src $format" = "zeroed.mkv AVI" ] || [[ "$src $format" == "opengop."*" AVI" ]] || fail "$out does not decode cleanly: $(echo "$errors" | head -3)"
  [ "$times" = any ] || in_sync "$out" "$times" "${want%% *}"
  if [ "$status" = 1 ]; then
    # Salvaged: an existing output is still replaced only with -y.
    echo "earlier" >"keep.$out"
    run=0
    "$MXMUX" "$in" -o "keep.$out" --format "$format" 2>/dev/null <"$file" || run=$?
    [ "$run" = 1 ] && [ "$(cat "keep.$out")" = earlier ] || fail "$src to $format: replaced an existing file without -y"
  fi
done <<'TABLE'
edit.mp4|AVI|0|30/1 150 5.000000|0.667 2.233 4.333|audio starts 0.500 s after the video
edit.mp4|DIVX|0|30/1 135 4.500000|0.167 1.733 3.833|audio and video start together
concat.ts|AVI|1|30/1 360 12.000000|1.667 3.233 5.333 7.667 9.233 11.333|1 timestamp discontinuity joined
concat.ts|DIVX|1|30/1 360 12.000000|1.667 3.233 5.333 7.667 9.233 11.333|1 timestamp discontinuity joined
midgop.ts|AVI|0|30/1 144 4.800000|2.033 4.133;0.467 2.033 4.133|frames before the first key frame left out
midgop.ts|DIVX|0|30/1 144 4.800000|2.033 4.133;0.467 2.033 4.133|frames before the first key frame left out
nokey.mkv|AVI|1|-||mxmux: nokey.mkv's video (stream 0) has no key frame: none of its frames can be decoded
nokey.mkv|DIVX|1|-||mxmux: nokey.mkv's video (stream 0) has no key frame: none of its frames can be decoded
cut.mkv|AVI|1|30/1 107 3.566667|1.667 3.233|mxmux: cut.mkv is cut short at
cut.mkv|DIVX|1|30/1 108 3.600000|1.667 3.233|mxmux: cut.mkv is cut short at
cut_fast.mp4|AVI|1|30/1 106 3.533333|1.667 3.233|mxmux: cut_fast.mp4 is cut short at
cut_fast.mp4|DIVX|1|30/1 106 3.533333|1.667 3.233|mxmux: cut_fast.mp4 is cut short at
cut.ts|AVI|1|30/1 108 3.600000|1.667 3.233|mxmux: cut.ts is cut short at
cut.ts|DIVX|1|30/1 109 3.633333|1.667 3.233|mxmux: cut.ts is cut short at
zeroed.mkv|AVI|1|30/1 180 6.000000|1.667 5.333|mxmux: zeroed.mkv is damaged
zeroed.mkv|DIVX|1|30/1 180 6.000000|1.667 5.333|mxmux: zeroed.mkv is damaged
gap.mp4|AVI|0|30/1 240 8.000000|1.667 5.333;1.667 3.233 5.333|empty frames fill gaps)
gap.mp4|DIVX|0|30/1 240 8.000000|1.667 5.333;1.667 3.233 5.333|duplicated)
late.mp4|AVI|0|30/1 195 6.500000|1.667 3.233 5.333|s after the video
late.mp4|DIVX|0|30/1 195 6.500000|1.667 3.233 5.333|s after the video
lost.mkv|AVI|1|30/1 300 10.000000|1.667 3.233|mxmux: lost.mkv is damaged
lost.mkv|DIVX|1|30/1 300 10.000000|1.667 3.233|mxmux: lost.mkv is damaged
hole_mp3.mkv|AVI|1|30/1 300 10.000000|1.667;1.667 5.333|(2.016 s of silence fill gaps)
hole_mp3.mkv|DIVX|1|30/1 300 10.000000|1.667 5.333;1.667 5.333|(2.016 s of silence fill gaps)
hole_ac3.mkv|GAVI|1|30/1 300 10.000000|1.667;1.667 5.333|(1.984 s of silence fill gaps)
stco.mp4|AVI|1|30/1 180 6.000000|1.667 5.333;1.667 3.233 5.333|mxmux: stco.mp4 is damaged
stco.mp4|DIVX|1|30/1 180 6.000000|1.667 5.333;1.667 3.233 5.333|mxmux: stco.mp4 is damaged
hevc15k.ts|AVI|1|25/1 39 1.560000|any|mxmux: hevc15k.ts is damaged (15040 bytes that are not MPEG-TS packets at offset
hevc15k.ts|DIVX|1|25/1 39 1.560000|any|mxmux: hevc15k.ts is damaged (15040 bytes that are not MPEG-TS packets at offset
key0.ts|AVI|1|30/1 180 6.000000|1.667 3.233 5.333|mxmux: key0.ts is damaged (6392 bytes that are not MPEG-TS packets at offset 0, passed over)
key0.ts|DIVX|1|30/1 180 6.000000|1.667 3.233 5.333|mxmux: key0.ts is damaged (6392 bytes that are not MPEG-TS packets at offset 0, passed over)
chunkid.avi|AVI|1|30/1 179 5.966667|1.667 5.333;1.667 3.233 5.333|mxmux: chunkid.avi is damaged
chunkid.avi|DIVX|1|30/1 179 5.966667|1.667 3.233 5.333|mxmux: chunkid.avi is damaged
zeroed.avi|AVI|1|30/1 152 5.066667|any|mxmux: zeroed.avi is damaged
zeroed.avi|DIVX|1|30/1 152 5.066667|any|mxmux: zeroed.avi is damaged
crash.avi|AVI|1|30/1 138 4.600000|any|mxmux: crash.avi is damaged
crash.avi|DIVX|1|30/1 138 4.600000|any|mxmux: crash.avi is damaged
opengop.ts|AVI|0|30/1 146 4.866667|any|frames before the first key frame left out
opengop.ts|DIVX|0|30/1 146 4.866667|2.100 4.200;0.533 2.100 4.200|frames before the first key frame left out
opengop.mkv|AVI|0|30/1 126 4.200000|any|s after the audio
opengop.mkv|DIVX|0|30/1 126 4.200000|1.433 3.533|s after the audio
<midgop.ts|AVI|0|30/1 144 4.800000|2.033 4.133;0.467 2.033 4.133|frames before the first key frame left out
<midgop.ts|DIVX|0|30/1 144 4.800000|2.033 4.133;0.467 2.033 4.133|frames before the first key frame left out
<cut.mkv|AVI|1|30/1 107 3.566667|1.667 3.233|mxmux: the standard input is cut short at
<cut.ts|DIVX|1|30/1 109 3.633333|1.667 3.233|mxmux: the standard input is cut short at
<late.mp4|AVI|1|-||mxmux: the standard input cannot be read as a stream: an MP4 or MOV file needs its index before its media
longgop.ts|AVI|0|25/1 209 8.360000|6.760 7.560;1.360 6.760 7.560|video starts 6.360 s after the audio
longgop.ts|DIVX|0|25/1 209 8.360000|6.760 7.560;1.360 6.760 7.560|video starts 6.360 s after the audio
screen.mkv|AVI|0|25/1 151 6.040000|3.000 5.000|(142 empty frames fill gaps)
screen.mkv|DIVX|0|25/1 151 6.040000|3.000 5.000|(142 duplicated)
stray_libx264.ts|AVI|1|25/1 100 4.000000|1.080 3.080;1.000 3.000|mxmux: stray_libx264.ts is damaged: 1 packet was damaged
stray_libx264.ts|DIVX|1|25/1 100 4.000000|1.000 3.000|mxmux: stray_libx264.ts is damaged: 1 packet was damaged
stray_mpeg2video.ts|AVI|1|25/1 100 4.000000|1.000 3.000|mxmux: stray_mpeg2video.ts is damaged: 1 packet was damaged
stray_mpeg2video.ts|DIVX|1|25/1 100 4.000000|1.000 3.000|mxmux: stray_mpeg2video.ts is damaged: 1 packet was damaged
r5994.mp4|DIVX|0|30000/1001 150 5.005000|0.000 2.002;0.000 1.018 2.002|a frame of every 2 kept), 150 frames (150 dropped)
r120.mp4|DIVX|0|30/1 150 5.000000|0.000 2.000;0.000 1.017 2.000|a frame of every 4 kept), 150 frames (450 dropped)
TABLE
echo "timeline: all rows pass"
