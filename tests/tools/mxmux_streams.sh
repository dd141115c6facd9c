#!/usr/bin/env bash
# mxmux on streams that change mid-file and inputs that ask for unbounded
# work: one table of small generated sources, each with the exit status,
# the sentence and the output it must give.
# usage: mxmux_streams.sh MXMUX WORKDIR
set -euo pipefail

MXMUX=$1
WORK=$2/streams
CASE=streams
# shellcheck source=mxmux_common.sh
. "$(dirname "$0")/mxmux_common.sh"

make_sources() {
  local v="-c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p"
  # Sound whose channels, then whose rate, change half-way: ADTS streams
  # joined end to end, as a recording across an ad break.
  ff -f lavfi -i sine=f=440:r=48000:d=2 -ac 2 -c:a aac stereo.aac
  ff -f lavfi -i sine=f=660:r=48000:d=2 -ac 1 -c:a aac mono.aac
  cat stereo.aac mono.aac >channels.aac
  ff -f lavfi -i sine=f=440:r=48000:d=2 -c:a aac r48.aac
  ff -f lavfi -i sine=f=330:r=22050:d=2 -c:a aac r22.aac
  cat r48.aac r22.aac >rates.aac
  # The same in MPEG-TS with video, and a picture that shrinks half-way:
  # two recordings, the second's clock going on from the first's.
  local pic="-f lavfi -i testsrc2=size=160x120:rate=25:d=2"
  ff $pic -f lavfi -i sine=f=440:r=48000:d=2 $v -c:a aac a.ts
  ff $pic -f lavfi -i sine=f=330:r=22050:d=2 $v -c:a aac -output_ts_offset 2 b22.ts
  ff -f lavfi -i testsrc2=size=96x72:rate=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 $v -c:a aac -output_ts_offset 2 \
    small.ts
  printf "file 'a.ts'\nfile 'b22.ts'\n" >rates.txt
  printf "file 'a.ts'\nfile 'small.ts'\n" >sizes.txt
  ff -f concat -i rates.txt -c copy rates.ts
  ff -f concat -i sizes.txt -c copy sizes.ts
  # Clocks that jump far forward half-way, and the same without the jump.
  local four="-f lavfi -i testsrc2=size=160x120:rate=25:d=4 -f lavfi -i sine=f=440:r=48000:d=4"
  ff $four $v -c:a aac nojump.ts
  ff $four -vf "setpts=PTS+gte(T\,2)*50000/TB" -af "asetpts=PTS+gte(T\,2)*50000/TB" $v -c:a aac jump.ts
  ff $four -vf "setpts=PTS+gte(T\,2)*1000000/TB" -af "asetpts=PTS+gte(T\,2)*1000000/TB" $v -c:a aac jump.mkv
  ff -f lavfi -i sine=f=440:r=48000:d=2 -c:a aac nogap.mka
  ff -f lavfi -i sine=f=440:r=48000:d=2 -af "asetpts=PTS+gte(T\,1)*40000/TB" -c:a aac gap.mka
  # Sound missing for 12 s while the pictures go on: a gap, not a jump.
  ff -f lavfi -i testsrc2=size=64x48:rate=25:d=14 -f lavfi -i sine=f=440:r=48000:d=14 \
    -af "aselect='not(between(t,1,13))'" $v -c:a aac dropout.mkv
  # A picture wider than any AVI reader or these encoders take, and
  # pictures of too many pixels in all, one side or none too long (libav's
  # decoders, held to the same size, refuse these while probing).
  ff -f lavfi -i testsrc2=size=8200x16:rate=25:d=0.2 $v huge.mkv
  for size in 6000x6000 9000x4000 8192x4322; do ff -f lavfi -i color=size=$size:rate=25 -frames:v 1 $v huge$size.mkv; done
  # 40 bytes of MPEG-2 flipped: the decoder conceals the damage.
  ff -f lavfi -i testsrc2=size=320x240:rate=25:d=2 -c:v mpeg2video -g 12 -q:v 4 damaged.m2v
  for i in $(seq 1 40); do printf '\xff' | dd of=damaged.m2v bs=1 seek=$((50000 + i * 4801)) conv=notrunc status=none; done
}

rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
make_sources

# sound FILE: the first audio stream decoded to mono at 48 kHz, as 16-bit
# samples (ffmpeg's resampler follows a source's own changes).
sound() { ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -ac 1 -ar 48000 -f s16le -; }
# pitch FILE: how long the sound lasts (first to last sample above -30 dBFS:
# the silence of an encoder's delay is no sound), and the frequency of each
# half (periods counted, with hysteresis, over the middle second of each).
pitch() {
  sound "$1" | python3 -c '
import sys, array
a = array.array("h", sys.stdin.buffer.read())
rate = 48000
loud = [i for i, x in enumerate(a) if abs(x) > 1000] or [0]
a = a[loud[0]:loud[-1] + 1]
n = len(a)
def freq(lo, hi):
    peak = max((abs(x) for x in a[max(lo, 0):hi]), default=0) or 1
    periods, up, first, last = 0, False, None, None
    for i in range(max(lo, 0), min(hi, n)):
        if not up and a[i] > peak / 4:
            up = True
            periods += 1
            first = i if first is None else first
            last = i
        elif up and a[i] < -peak / 4:
            up = False
    return (periods - 1) * rate / (last - first) if periods > 1 else 0
half = n // 2
print("%.4f %.1f %.1f" % (n / rate, freq(half // 2 - rate // 2, half // 2 + rate // 2),
                          freq(half + half // 2 - rate // 2, half + half // 2 + rate // 2)))'
}
# frame_of FILE: the seconds of one audio frame (packet) of FILE.
frame_of() {
  ffprobe -v error -select_streams a:0 -show_entries packet=duration_time -read_intervals "%+#1" \
    -of default=nw=1:nk=1 "$1" | head -1
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { exit !((a - b)^2 <= t * t) }'; }
probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1"; }
seconds() { date +%s.%N; }

# Each row: name | source | mxmux options | exit status | sentence on
# standard error (a bash pattern; "" for none) | part of the summary ("-":
# no output file) | the check of the output:
#   sound F1 F2: the decoded sound lasts as long as the source's, within
#     one audio frame, and each half has the pitch F1, F2, within 1%;
#   lasts D: the sound lasts D s (the join rule's prediction), within a
#     frame;
#   fast CLEAN: the mux takes less than ten times (at least 2 s) as long as
#     the one of CLEAN, the same source without the jump, and its video
#     lasts as long;
#   size WxH: the video is WxH;
#   -: nothing more.
rows=(
  "channels|channels.aac||0|||sound 440 660"
  "channels, ac3|channels.aac|--format GAVI|0|||sound 440 660"
  "rate|rates.aac||0|||sound 440 330"
  "rate, pcm|rates.aac|--audio-codec pcm|0|||sound 440 330"
  "rate with video|rates.ts||0|||sound 440 330"
  "picture size|sizes.ts|--format DIVX|0|||size 160x120"
  "jump, ts|jump.ts||0||1 timestamp discontinuity joined|fast nojump.ts"
  "jump, ts transcoded|jump.ts|--format DIVX|0||1 timestamp discontinuity joined|fast nojump.ts"
  "jump, mkv|jump.mkv|--format GAVI|0||1 timestamp discontinuity joined|fast nojump.ts"
  "audio gap|gap.mka||0||1 timestamp discontinuity joined|fast nogap.mka"
  "audio gap, pcm|gap.mka|--audio-codec pcm|0||1 timestamp discontinuity joined|lasts 2.02"
  "dropout under video|dropout.mkv||0||s of silence fill gaps); audio and video start together; duration 14.00 s|lasts 14"
  "huge picture|huge.mkv||1|mxmux: the h264 (*) stream's pictures are 8200x16, larger than AVI readers and the encoders take (at most 8192 pixels a side and 8192x4320 pixels in all)|-|-"
  "huge picture, divx|huge.mkv|--format DIVX|1|mxmux: the h264 (*) stream's pictures are 8200x16, larger *|-|-"
  "huge picture, 6000x6000|huge6000x6000.mkv||1|mxmux: the h264 (*) stream's pictures are 6000x6000, larger than AVI *|-|-"
  "huge picture, 9000x4000|huge9000x4000.mkv||1|mxmux: the h264 (*) stream's pictures are 9000x4000, larger than AVI *|-|-"
  "huge picture, 8192x4322|huge8192x4322.mkv|--format DIVX|1|mxmux: the h264 (*) stream's pictures are 8192x4322, larger *|-|-"
  "concealed damage|damaged.m2v||1|mxmux: damaged.m2v is damaged: [1-9]* packets were damaged or rejected by the decoder; out.avi holds the rest||-"
)

for row in "${rows[@]}"; do
  IFS='|' read -r name src opts want_status want_err want_summary check <<<"$row"
  rm -f out.avi
  status=0
  start=$(seconds)
  # shellcheck disable=SC2086
  timeout 120 "$MXMUX" "$src" -o out.avi $opts >summary.txt 2>err.txt || status=$?
  took=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { print b - a }')
  err=$(cat err.txt)
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, expected $want_status ($err)"
  if [ -z "$want_err" ]; then
    [ -z "$err" ] || fail "$name: said '$err'"
  else
    # shellcheck disable=SC2053
    [[ $err == $want_err ]] || fail "$name: said '$err', expected '$want_err'"
  fi
  if [ "$want_summary" = - ]; then
    [ ! -e out.avi ] || fail "$name: wrote out.avi"
    [ -z "$(find . -maxdepth 1 -name '.*.part')" ] || fail "$name: left a temporary file"
    continue
  fi
  [[ $(cat summary.txt) == *"$want_summary"* ]] || fail "$name: the summary lacks '$want_summary': $(cat summary.txt)"
  [[ $want_summary == *discontinuit* ]] || [[ $(cat summary.txt) != *discontinuit* ]] ||
    fail "$name: a discontinuity joined where there is none: $(cat summary.txt)"
  report=$("$MXMUX" inspect out.avi --check) || fail "$name: inspect --check fails: $(echo "$report" | sed -n '/^check:/,$p')"
  read -r kind a1 a2 <<<"$check"
  case "$kind" in
    sound)
      read -r want_d _ _ <<<"$(pitch "$src")"
      read -r got_d f1 f2 <<<"$(pitch out.avi)"
      near "$got_d" "$want_d" "$(frame_of out.avi)" || fail "$name: the sound lasts $got_d s, the source's $want_d s"
      near "$f1" "$a1" "$(awk -v f="$a1" 'BEGIN { print f / 100 }')" || fail "$name: the first half sounds at $f1 Hz, not $a1"
      near "$f2" "$a2" "$(awk -v f="$a2" 'BEGIN { print f / 100 }')" || fail "$name: the second half sounds at $f2 Hz, not $a2"
      ;;
    lasts)
      read -r got_d _ _ <<<"$(pitch out.avi)"
      near "$got_d" "$a1" "$(frame_of out.avi)" || fail "$name: the sound lasts $got_d s, the join predicts $a1 s"
      ;;
    fast)
      start=$(seconds)
      # shellcheck disable=SC2086
      "$MXMUX" "$a1" -o clean.avi -y -q $opts || fail "$name: the source without the jump fails"
      clean=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { print b - a }')
      awk -v t="$took" -v c="$clean" 'BEGIN { b = 10 * c; if (b < 2) b = 2; exit !(t < b) }' ||
        fail "$name: took $took s, the source without the jump $clean s"
      for stream in v:0 a:0; do
        d1=$(ffprobe -v error -select_streams $stream -show_entries stream=duration -of csv=p=0 out.avi)
        d2=$(ffprobe -v error -select_streams $stream -show_entries stream=duration -of csv=p=0 clean.avi)
        [ "$d1" = "$d2" ] || fail "$name: $stream lasts $d1 s, without the jump $d2 s"
      done
      ;;
    size)
      [ "$(probe out.avi v:0 width,height)" = "${a1/x/,}" ] || fail "$name: the video is $(probe out.avi v:0 width,height)"
      ;;
  esac
done
echo "streams: ${#rows[@]} cases"
