#!/usr/bin/env bash
# mxmux end to end: samples made with the ffmpeg CLI, muxed through the
# plug-in, read back by ffmpeg/ffprobe and by mxmux inspect --check.
# usage: mxmux_test.sh MXMUX WORKDIR CASE
set -euo pipefail

MXMUX=$1
WORK=$2
CASE=$3
SAMPLES=$WORK/samples
OUT=$WORK/$CASE
# shellcheck source=mxmux_common.sh
. "$(dirname "$0")/mxmux_common.sh"

# Source-side reading options: the AVI file carries the encoder's priming
# samples, which an MP4 edit list or an MKV skip-samples tag hides when the
# source is decoded; read the source with them shown.
source_opts() {
  case "$1" in
    *.mp4) echo "-ignore_editlist 1 -flags2 +skip_manual" ;;
    *) echo "-flags2 +skip_manual" ;;
  esac
}

video_hashes() { ffmpeg -nostdin -v error $2 -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}'; }
# Audio as one hash of all decoded samples: AVI cuts PCM into other packets
# than WAV does, so per-packet hashes differ where the samples do not.
audio_hash() { ffmpeg -nostdin -v error $2 -i "$1" -map 0:a:0 -f md5 -; }
frames() { ffprobe -v error -count_frames -select_streams "$2" -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1"; }
samples_decoded() {
  ffmpeg -nostdin -v error $2 -i "$1" -map 0:a:0 -f framemd5 - | grep -v '^#' | awk -F', *' '{n += $4} END {print n}'
}

mux() { "$MXMUX" "$@"; }

# pictures FILE: each decoded picture's time in seconds and its hash, in order.
pictures() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -fps_mode passthrough -f framemd5 - |
    awk -F', *' '/^#tb 0:/ { sub(/.*: /, ""); split($0, q, "/"); tb = q[1] / q[2]; next } !/^#/ { printf "%.6f %s\n", $3 * tb, $NF }'
}
# cfr_hashes FILE RATE: the pictures as a player at RATE shows them.
cfr_hashes() { ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -vf "setpts=PTS-STARTPTS,fps=$2" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}'; }
frame_time() { awk -v r="$1" 'BEGIN { split(r, q, "/"); printf "%.9f", q[2] / q[1] }'; }

# copied_in_time SRC OUT: the output runs at the source's nominal rate, its
# pictures are the source's in order, each within half a frame of the
# source's time, and at that rate the gaps show as repeats.
copied_in_time() {
  local rate got
  rate=$(probe "$1" v:0 r_frame_rate)
  got=$(probe "$2" v:0 r_frame_rate)
  [ "$got" = "$rate" ] || fail "$2: video at $got fps, the source's nominal rate is $rate"
  paste -d ' ' <(pictures "$1") <(pictures "$2") | awk -v f="$(frame_time "$rate")" -v out="$2" '
    NR == 1 { s0 = $1; o0 = $3 }
    $2 != $4 { printf "%s: picture %d is not the source'\''s\n", out, NR; exit 1 }
    { d = ($3 - o0) - ($1 - s0); if (d * d > f * f / 4 + 1e-9) { printf "%s: picture %d at %.3f s, the source has it at %.3f s\n", out, NR, $3 - o0, $1 - s0; exit 1 } }' >&2 ||
    fail "$2: pictures out of time"
  [ "$(cfr_hashes "$1" "$rate")" = "$(cfr_hashes "$2" "$rate")" ] || fail "$2: at $rate fps it shows other pictures than the source"
}

# psnr A B RATE WxH [stats]: PSNR of A against B, both shown at RATE from
# their first picture, B scaled to WxH; per picture with "stats".
psnr() {
  local graph="[0:v]setpts=PTS-STARTPTS,fps=$3[a];[1:v]setpts=PTS-STARTPTS,fps=$3,scale=${4/x/:}[b];[a][b]psnr"
  if [ "${5:-}" = stats ]; then
    ffmpeg -nostdin -v error -i "$1" -i "$2" -lavfi "$graph=stats_file=-" -f null - |
      sed -n 's/.*psnr_avg:\([0-9.inf]*\).*/\1/p'
  else
    ffmpeg -nostdin -i "$1" -i "$2" -lavfi "$graph" -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p'
  fi
}
# transcoded_in_time SRC OUT: at the output's constant rate, each picture is
# the one the source shows at that time (a picture a frame early or late
# scores far below 30 dB on testsrc2), and there are as many.
transcoded_in_time() {
  local rate want got
  rate=$(probe "$1" v:0 r_frame_rate)
  got=$(probe "$2" v:0 r_frame_rate)
  [ "$got" = "$rate" ] || fail "$2: video at $got fps, the source's nominal rate is $rate"
  want=$(cfr_hashes "$1" "$rate" | wc -l)
  got=$(cfr_hashes "$2" "$rate" | wc -l)
  [ "$got" = "$want" ] || fail "$2: $got pictures, the source at $rate fps shows $want"
  psnr "$2" "$1" "$rate" "$(probe "$2" v:0 width)x$(probe "$2" v:0 height)" stats |
    awk -v out="$2" '$1 != "inf" && $1 < 30 { printf "%s: picture %d scores %s dB against the source\n", out, NR, $1; exit 1 }' >&2 ||
    fail "$2: pictures out of time"
}

# audio_edges FILE: the first and the last sample louder than -30 dBFS, in
# seconds from the video's start: where the sound begins and ends, whatever
# silence a codec pads around it. The video's start is the container's (an
# AVI frame's time is its index), not the first decoded picture's, which
# ffmpeg delays by the B-frame reorder depth in AVI.
audio_edges() {
  sound "$1" '
loud = [n for n, x in enumerate(a) if abs(x) > 1000] or [-1]
print("%.6f %.6f" % (loud[0] / rate + shift, (loud[-1] + 1) / rate + shift))'
}
# audio_in_time SRC OUT FRAME: the sound begins and ends within FRAME seconds of the source's.
audio_in_time() {
  local a b
  read -r a0 a1 <<<"$(audio_edges "$1")"
  read -r b0 b1 <<<"$(audio_edges "$2")"
  awk -v a="$a0" -v b="$b0" -v f="$3" 'BEGIN { exit !((a - b)^2 <= f * f) }' || fail "$2: audio begins $b0 s after the video, the source's $a0 s"
  awk -v a="$a1" -v b="$b1" -v f="$3" 'BEGIN { exit !((a - b)^2 <= f * f) }' || fail "$2: audio ends $b1 s after the video begins, the source's $a1 s"
}

# flashes FILE: when each run of white pictures begins, in seconds from the
# video's start.
flashes() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -vf "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-" \
    -f null - | awk -v s="$(probe "$1" v:0 start_time)" '
      /pts_time:/ { sub(/.*pts_time:/, ""); t = $1 }
      /YAVG=/ { sub(/.*=/, ""); w = ($1 > 200); if (w && !was) printf "%.6f\n", t - s; was = w }'
}
# markers_in_time SRC OUT: every white picture and every beep of OUT within
# one frame of the source's, and of each other.
markers_in_time() {
  local f
  f=$(frame_time "$(probe "$2" v:0 r_frame_rate)")
  paste -d ' ' <(flashes "$1") <(beeps "$1") <(flashes "$2") <(beeps "$2") | awk -v f="$f" -v out="$2" '
    function far(a, b) { return (a - b)^2 > (f + 0.001)^2 }
    NF != 4 || far($3, $1) || far($4, $2) || far($3, $4) {
      printf "%s: marker %d: picture at %s s and beep at %s s; the source has them at %s s and %s s\n", out, NR, $3, $4, $1, $2; bad = 1 }
    END { exit bad || NR < 2 }' >&2 || fail "$2: markers out of sync"
}

check_passes() {
  local report
  report=$("$MXMUX" inspect "$1" --check) || fail "inspect --check fails on $1: $(echo "$report" | sed -n '/^check:/,$p')"
}

# roundtrip SOURCE FORMAT STREAMS [mxmux options...]: STREAMS is v, a or va.
roundtrip() {
  local src=$SAMPLES/$1 format=$2 streams=$3
  shift 3
  local out=$OUT/$(basename "$src").$format.avi opts
  opts=$(source_opts "$src")
  mux "$src" -o "$out" --format "$format" -q "$@" || fail "mxmux $src --format $format failed"
  check_passes "$out"
  local vdur="" fps=""
  if [[ $streams == *v* ]]; then
    [ "$(video_hashes "$src" "$opts")" = "$(video_hashes "$out" "")" ] || fail "$out: decoded video differs from $src"
    local want got
    for field in codec_name width height r_frame_rate; do
      want=$(probe "$src" v:0 $field)
      got=$(probe "$out" v:0 $field)
      [ "$want" = "$got" ] || fail "$out: video $field is $got, source has $want"
    done
    want=$(frames "$src" v:0)
    got=$(frames "$out" v:0)
    [ "$want" = "$got" ] || fail "$out: $got video frames, source has $want"
    fps=$(probe "$out" v:0 r_frame_rate)
    vdur=$(probe "$out" v:0 duration)
    awk -v d="$vdur" -v n="$got" -v r="$fps" 'BEGIN { split(r, q, "/"); exit !(d > 0 && (d - n * q[2] / q[1])^2 < 1e-6) }' ||
      fail "$out: video duration $vdur for $got frames at $fps"
  fi
  if [[ $streams == *a* ]]; then
    [ "$(audio_hash "$src" "$opts")" = "$(audio_hash "$out" "")" ] || fail "$out: decoded audio differs from $src"
    for field in codec_name sample_rate channels; do
      want=$(probe "$src" a:0 $field)
      got=$(probe "$out" a:0 $field)
      [ "$want" = "$got" ] || fail "$out: audio $field is $got, source has $want"
    done
    [ "$(samples_decoded "$src" "$opts")" = "$(samples_decoded "$out" "")" ] || fail "$out: audio sample count differs"
    # ffprobe gives no duration for PCM in AVI; the sample count stands in.
    local adur frame
    adur=$(probe "$out" a:0 duration)
    frame=$(ffprobe -v error -select_streams a:0 -show_entries packet=duration_time -read_intervals "%+#1" \
      -of default=nw=1:nk=1 "$out" | head -1)
    if [ -n "$vdur" ] && [ "$adur" != "N/A" ]; then
      awk -v a="$adur" -v v="$vdur" -v r="$fps" -v f="$frame" \
        'BEGIN { split(r, q, "/"); tol = q[2] / q[1]; if (f + 0 > tol) tol = f; d = a - v; exit !(d * d <= tol * tol + 1e-9) }' ||
        fail "$out: audio lasts $adur s, video $vdur s"
    fi
  fi
}

# expect_error SUBSTRING OUTPUT mxmux-args...: non-zero exit, the sentence
# on stderr, and no output file left behind.
expect_error() {
  local want=$1 out=$2 err
  shift 2
  if err=$("$MXMUX" "$@" 2>&1 >/dev/null); then fail "mxmux $* succeeded"; fi
  [[ $err == *"$want"* ]] || fail "mxmux $*: expected '$want' in: $err"
  [ "$(echo "$err" | wc -l)" -le 2 ] || fail "mxmux $*: more than a sentence: $err"
  [ ! -e "$out" ] || fail "mxmux $* left $out behind"
}

hash() { if [ -L "$1" ]; then echo "link to $(readlink "$1")"; else sha256sum <"$1"; fi; }
temp_files() { find "${1:-.}" -maxdepth 1 -name '.*.part' -printf '%f\n'; }

# guarded NAME STATUS SENTENCE FILE mxmux-args...: mxmux exits with STATUS
# and says exactly SENTENCE; the user's FILE is as it was, and no temporary
# file is left in the current folder.
guarded() {
  local name=$1 want_status=$2 want=$3 file=$4 before err status=0
  shift 4
  before=$(hash "$file")
  err=$("$MXMUX" "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, expected $want_status ($err)"
  [ "$err" = "$want" ] || fail "$name: said '$err', expected '$want'"
  [ "$(hash "$file")" = "$before" ] || fail "$name: $file changed"
  [ -z "$(temp_files)" ] || fail "$name: left $(temp_files)"
}

# patch_u32 FILE OFFSET VALUE: a little-endian 32-bit value at OFFSET.
patch_u32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $((($3 >> 8) & 255)) $((($3 >> 16) & 255)) $((($3 >> 24) & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
read_u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

make_samples() {
  rm -rf "$SAMPLES.tmp"
  mkdir -p "$SAMPLES.tmp"
  cd "$SAMPLES.tmp"
  local video="-f lavfi -i testsrc2=size=320x240:rate=25" x264="-c:v libx264 -preset veryfast -g 10 -pix_fmt yuv420p"
  ff $video -f lavfi -i sine=f=440:r=48000 -t 2 $x264 -bf 0 -c:a ac3 -b:a 192k h264_ac3.mp4
  ff $video -t 2 $x264 -bf 2 h264_bframes.mp4
  ff $video -t 2 $x264 -bf 2 h264_bframes.mkv
  ff $video -f lavfi -i sine=f=440:r=48000 -t 2 $x264 -bf 0 -ac 2 -c:a ac3 -b:a 192k h264_ac3.mkv
  ff $video -f lavfi -i sine=f=440:r=44100 -t 2 $x264 -bf 0 -c:a libmp3lame -b:a 128k h264_mp3.mkv
  ff -i h264_ac3.mp4 -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 annexb.h264
  ff $video -t 2 -c:v mpeg4 -g 10 -bf 0 mpeg4.mp4
  ff -f lavfi -i testsrc2=size=800x600:rate=25 -t 0.4 -c:v ffv1 -level 3 -slicecrc 1 ffv1.mkv
  ff $video -t 1 -c:v mjpeg mjpeg.mkv
  ff -f lavfi -i sine=f=440:r=44100 -t 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 audio.mp3
  ff -f lavfi -i sine=f=440:r=48000 -ac 2 -t 2 -c:a pcm_s16le s16.wav
  ff -f lavfi -i sine=f=440:r=22050 -t 2 -c:a pcm_u8 u8.wav
  ff -f lavfi -i sine=f=440:r=44100 -ac 2 -t 2 -c:a adpcm_ima_wav -block_size 2048 ima.wav
  ff -f lavfi -i sine=f=440:r=44100 -ac 2 -t 2 -c:a adpcm_ima_wav -block_size 1024 ima_1024.wav
  ff $video -f lavfi -i sine=f=440:r=48000 -t 1 $x264 -c:a aac aac.mp4
  # Over 1 MiB of AVI, so that the writer hands data to the file before close.
  ff $video -f lavfi -i sine=f=440:r=48000 -t 8 -c:v libx264 -preset veryfast -g 10 -qp 8 -pix_fmt yuv420p -bf 0 \
    -ac 2 -c:a ac3 -b:a 192k long.mkv
  # Variable rate at a nominal 30 fps: a 2 s gap, and a few ms of jitter
  # around the grid (the encoder's time base kept fine enough to hold it).
  local v30="-f lavfi -i testsrc2=size=320x240:rate=30" x30="-c:v libx264 -preset veryfast -g 30 -bf 0 -pix_fmt yuv420p"
  ff $v30 -t 10 -vf "select='not(between(t,4,6))'" -fps_mode passthrough $x30 gap.mp4
  ff $v30 -t 10 -vf "settb=1/90000,setpts='(N/30+0.004*sin(N*1.3))/TB'" -fps_mode passthrough -enc_time_base 1/90000 \
    $x30 jitter.mp4
  # Audio 0.5 s after the video. The AC-3 is muxed from a raw stream, so no
  # edit list hides encoder samples and the audio starts at exactly 0.5 s.
  ff -f lavfi -i sine=f=440:r=48000:d=3.5 -c:a ac3 -b:a 192k late.ac3
  ff -f lavfi -i testsrc2=size=320x240:rate=30:d=4 -itsoffset 0.5 -i late.ac3 $x30 -c:a copy late.mp4
  rm late.ac3
  # Half a second missing from the sound, its times kept (a dropout).
  ff -f lavfi -i testsrc2=size=320x240:rate=30:d=4 -f lavfi -i sine=f=440:r=48000:d=4 \
    -af "aselect='not(between(t,1,1.5))'" $x30 -c:a aac audio_gap.mkv
  # What people bring: phone video, MKV and WebM downloads.
  local v2="-f lavfi -i testsrc2=size=320x240:rate=30:d=2 -f lavfi -i sine=f=440:r=48000:d=2"
  ff $v2 $x30 -ac 2 -c:a aac phone.mp4
  # Shot upright: a phone stores the picture sideways and says how to turn it.
  ff -i phone.mp4 -c copy -metadata:s:v:0 rotate=90 phone_turned.mp4
  ff $v2 -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p -ac 2 -c:a libopus \
    hevc_opus.mkv
  ff $v2 $x30 -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac h264_51.mkv
  ff -f lavfi -i testsrc2=size=1280x720:rate=30:d=2 -f lavfi -i sine=f=440:r=44100:d=2 -c:v libvpx-vp9 \
    -deadline realtime -cpu-used 8 -b:v 2M -pix_fmt yuv420p -ac 2 -c:a libvorbis vp9_vorbis.webm
  # Recordings whose time stamps jitter, with markers to check sync by: two
  # white pictures and a beep at frames 50 and 97. A phone's MP4 in 1/90000
  # (libav declares the time base as its rate), a browser's WebM in 1/1000
  # declaring 1000 fps.
  local marked="drawbox=c=white:t=fill:enable='between(n\,50\,51)+between(n\,97\,98)'"
  local beep="sine=f=1000:r=48000,volume=enable='not(between(t\,50/30\,50/30+0.1)+between(t\,97/30\,97/30+0.1))':volume=0"
  ff -f lavfi -i testsrc2=size=320x240:rate=30:d=4 -f lavfi -i "$beep" -t 4 \
    -vf "$marked,settb=1/90000,setpts='PTS+(0.008+(random(0)-0.5)*0.016)/TB'" -fps_mode passthrough \
    -enc_time_base:v 1:90000 -video_track_timescale 90000 $x30 -c:a aac phone_jitter.mp4
  ff -f lavfi -i testsrc2=size=320x240:rate=30:d=4 -f lavfi -i "$beep" -t 4 \
    -vf "$marked,settb=1/1000,setpts='PTS+(0.010+(random(0)-0.5)*0.020)/TB'" -fps_mode passthrough -r 1000 \
    -enc_time_base:v 1:1000 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 1M -c:a libopus browser.webm
  # Frames a tenth of a millisecond apart: a rate no AVI stream header holds.
  ff -f lavfi -i testsrc2=size=160x120:rate=25:d=0.4 -vf "settb=1/90000,setpts=N*9" -fps_mode passthrough \
    -enc_time_base:v 1:90000 -video_track_timescale 90000 $x264 fast.mp4
  # H.264 that players of AVI files seldom decode.
  for fmt in yuv420p10le yuv422p yuv444p; do
    ff -f lavfi -i testsrc2=size=160x120:rate=25:d=0.4 -c:v libx264 -preset veryfast -pix_fmt $fmt h264_$fmt.mkv
  done
  # More streams than a file takes: a second audio track and subtitles;
  # an MP3 with cover art.
  printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' >subs.srt
  ff -f lavfi -i testsrc2=size=160x120:rate=25:d=1 -f lavfi -i sine=r=48000:d=1 -f lavfi -i sine=f=880:r=44100:d=1 \
    -i subs.srt -map 0 -map 1 -map 2 -map 3 $x264 -c:a:0 aac -c:a:1 ac3 -c:s srt -metadata:s:a:0 language=eng \
    -metadata:s:a:1 language=ger -metadata:s:s:0 language=eng tracks.mkv
  rm subs.srt
  ff -f lavfi -i sine=r=44100:d=1 -f lavfi -i color=red:size=64x64:d=1 -map 0 -map 1 -frames:v 1 -c:a libmp3lame \
    -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 cover.mp3
  head -c $(($(stat -c %s h264_mp3.mkv) * 6 / 10)) h264_mp3.mkv >truncated.mkv
  head -c $(($(stat -c %s s16.wav) / 2)) s16.wav >truncated.wav
  # Bytes of no format, the same every run: random ones now and then probe as
  # a container without streams, and the case would test something else.
  LC_ALL=C awk 'BEGIN { srand(1); for (i = 0; i < 3000; i++) printf "%c", int(rand() * 256) }' >noise.mp4
  cd - >/dev/null
  rm -rf "$SAMPLES"
  mv "$SAMPLES.tmp" "$SAMPLES"
}

[ "$CASE" = samples ] && {
  make_samples
  exit 0
}
[ -d "$SAMPLES" ] || fail "no samples in $SAMPLES (the samples case runs first)"
rm -rf "$OUT"
mkdir -p "$OUT"

case "$CASE" in
  h264)
    roundtrip h264_ac3.mp4 GAVI va                   # length-prefixed: the plug-in's adapter converts
    roundtrip h264_ac3.mp4 AVI v --audio none        # the tool converts to start codes
    roundtrip h264_bframes.mp4 GAVI v
    roundtrip h264_bframes.mp4 AVI v
    roundtrip h264_bframes.mkv GAVI v                # MKV gives no decoding time for the first packet
    roundtrip annexb.h264 GAVI v                     # start-code input: parameter sets before key frames
    roundtrip h264_ac3.mkv GAVI va
    ;;
  video)
    roundtrip mpeg4.mp4 DIVX v
    roundtrip mpeg4.mp4 AVI v
    roundtrip ffv1.mkv AVI v
    roundtrip mjpeg.mkv AVI v
    ;;
  audio)
    roundtrip audio.mp3 AVI a
    roundtrip h264_mp3.mkv AVI va
    roundtrip s16.wav AVI a
    roundtrip u8.wav DIVX a --profile none           # a profile's players take MP3 only
    roundtrip ima.wav AVI a
    ;;
  multi)
    # Both calling styles must write the same bytes.
    for job in "h264_ac3.mp4 GAVI" "h264_mp3.mkv AVI" "ffv1.mkv AVI" "mpeg4.mp4 DIVX" "ima.wav AVI"; do
      set -- $job
      mux "$SAMPLES/$1" -o "$OUT/single.avi" -y --format "$2" -q || fail "mxmux $1 --format $2"
      mux "$SAMPLES/$1" -o "$OUT/multi.avi" -y --format "$2" -q --multi || fail "mxmux $1 --format $2 --multi"
      cmp "$OUT/single.avi" "$OUT/multi.avi" || fail "$1 into $2: --multi writes other bytes"
    done
    ;;
  check)
    src=$OUT/sound.avi
    mux "$SAMPLES/h264_ac3.mp4" -o "$src" --format GAVI -q
    check_passes "$src"
    report=$("$MXMUX" inspect "$src")
    movi=$(echo "$report" | awk '/LIST .movi. at/ {print $4; exit}' | tr -d ,)
    idx1=$(echo "$report" | awk '/^idx1 at/ {print $3; exit}' | tr -d :)
    [ -n "$movi" ] && [ -n "$idx1" ] || fail "inspect shows no movi list or idx1: $report"
    for damage in "movi size:$((movi + 4)):+2:movi" "idx1 entry 7 offset:$((idx1 + 8 + 16 * 7 + 8)):+4:idx1 entry 7" \
      "idx1 entry 3 length:$((idx1 + 8 + 16 * 3 + 12)):+1:idx1 entry 3" "avih total frames:48:+1:avih dwTotalFrames"; do
      IFS=: read -r name offset delta word <<<"$damage"
      cp "$src" "$OUT/damaged.avi"
      patch_u32 "$OUT/damaged.avi" "$offset" $(($(read_u32 "$src" "$offset") $delta))
      if report=$("$MXMUX" inspect "$OUT/damaged.avi" --check); then fail "--check passes a file with a damaged $name"; fi
      [[ $report == *"$word"* ]] || fail "--check on a damaged $name does not name '$word': $report"
    done
    if "$MXMUX" inspect "$OUT/missing.avi" --check 2>/dev/null; then fail "inspect of a missing file succeeds"; fi
    ;;
  sync)
    # Copied and transcoded, every picture keeps its source time on the
    # constant-rate grid, late audio stays late by as much, and the sound
    # after a dropout keeps its time.
    [ "$(probe "$SAMPLES/gap.mp4" v:0 r_frame_rate) $(probe "$SAMPLES/jitter.mp4" v:0 r_frame_rate)" = "30/1 30/1" ] ||
      fail "the variable-rate samples lost their nominal 30 fps"
    [ "$(probe "$SAMPLES/late.mp4" a:0 start_time)" = 0.500000 ] || fail "late.mp4's audio does not start at 0.5 s"
    while IFS='|' read -r src format check opts; do
      out=$OUT/$src.$format${opts// /}.avi
      set -f
      # shellcheck disable=SC2086
      summary=$(mux "$SAMPLES/$src" -o "$out" --format "$format" $opts) || fail "mxmux $src --format $format $opts failed"
      set +f
      check_passes "$out"
      case "$check" in
        copied) copied_in_time "$SAMPLES/$src" "$out" ;;
        transcoded) transcoded_in_time "$SAMPLES/$src" "$out" ;;
        audio)
          frame=$(ffprobe -v error -select_streams a:0 -show_entries packet=duration_time -read_intervals "%+#1" \
            -of default=nw=1:nk=1 "$out" | head -1)
          audio_in_time "$SAMPLES/$src" "$out" "$frame"
          ;;
      esac
      case "$src $format $opts" in
        "gap.mp4 AVI ") want="300 frames (61 empty frames fill gaps)" ;;
        "gap.mp4 AVI --video-codec h264") want="300 frames (61 duplicated)" ;;
        late.mp4*) want="audio starts 0.5" ;;
        audio_gap.mkv*) want="s of silence fill gaps)" ;;
        *) want="" ;;
      esac
      [[ $summary == *"$want"* ]] || fail "summary lacks '$want': $summary"
    done <<TABLE
gap.mp4|AVI|copied|
gap.mp4|AVI|transcoded|--video-codec h264
gap.mp4|DIVX|transcoded|
jitter.mp4|AVI|copied|
jitter.mp4|DIVX|transcoded|
late.mp4|GAVI|audio|
late.mp4|DIVX|audio|
late.mp4|GAVI|audio|--video-codec h264 --audio-codec ac3
audio_gap.mkv|AVI|audio|
TABLE
    ;;
  rates)
    # Jittering time stamps: the rate is the one the frames come at, the
    # frames are those of the source's duration at it, and picture and
    # sound keep together, copied and transcoded.
    [ "$(probe "$SAMPLES/phone_jitter.mp4" v:0 r_frame_rate) $(probe "$SAMPLES/browser.webm" v:0 r_frame_rate)" = \
      "90000/1 1000/1" ] || fail "the jittering samples no longer declare their time base as the rate"
    while IFS='|' read -r src format opts; do
      out=$OUT/$src.$format${opts// /}.avi
      set -f
      # shellcheck disable=SC2086
      mux "$SAMPLES/$src" -o "$out" --format "$format" -q $opts || fail "mxmux $src --format $format $opts failed"
      set +f
      check_passes "$out"
      got="$(probe "$out" v:0 r_frame_rate) $(frames "$out" v:0) $(probe "$out" v:0 duration)"
      [ "$got" = "30/1 120 4.000000" ] || fail "$out: rate, frames and duration are $got, expected 30/1 120 4.000000"
      markers_in_time "$SAMPLES/$src" "$out"
    done <<TABLE
phone_jitter.mp4|AVI|
phone_jitter.mp4|GAVI|
phone_jitter.mp4|AVI|--video-codec h264
phone_jitter.mp4|DIVX|
browser.webm|AVI|
browser.webm|DIVX|
TABLE
    # A rate the stream header cannot hold is refused before anything is created.
    o=$OUT/refused.avi
    expect_error "a video rate of 10000 fps cannot be stored in an AVI stream header, which takes 0.000233 to 4294.967295 fps (give --fps)" \
      "$o" "$SAMPLES/fast.mp4" -o "$o"
    expect_error "the MPEG-4 Part 2 encoder cannot encode at 120000/1001 (119.88) fps: its time base holds at most 65535" \
      "$o" "$SAMPLES/phone.mp4" -o "$o" --format DIVX --fps 120000/1001 --profile none
    ;;
  tracks)
    # H.264 that players of "AVI " and "GAVI" files seldom decode is
    # transcoded to 8-bit 4:2:0 High; a copy asked for keeps it and says so.
    while IFS='|' read -r fmt profile; do
      src=$SAMPLES/h264_$fmt.mkv
      for format in AVI GAVI; do
        out=$OUT/$fmt.$format.avi
        mux "$src" -o "$out" --format $format -q || fail "mxmux $src --format $format failed"
        got="$(probe "$out" v:0 codec_name) $(probe "$out" v:0 pix_fmt) $(probe "$out" v:0 profile)"
        [ "$got" = "h264 yuv420p High" ] || fail "$out: $got, expected h264 yuv420p High"
        out=$OUT/$fmt.$format.copy.avi
        err=$("$MXMUX" "$src" -o "$out" --format $format --video-codec copy 2>&1 >/dev/null) || fail "copying $src failed"
        [ "$err" = "mxmux: warning: $src's video is H.264 in the $profile, which few players of AVI files decode; the copy keeps it (without --video-codec copy it is transcoded to 8-bit 4:2:0 High)" ] ||
          fail "copying $src warns: $err"
        [ "$(probe "$out" v:0 pix_fmt)" = "$fmt" ] || fail "$out: the copy is not $fmt"
      done
    done <<TABLE
yuv420p10le|High 10 profile, 4:2:0 at 10 bits
yuv422p|High 4:2:2 profile, 4:2:2 at 8 bits
yuv444p|High 4:4:4 Predictive profile, 4:4:4 at 8 bits
TABLE
    # Every input stream left out is named, with how to pick it; cover art
    # is no video.
    summary=$(mux "$SAMPLES/tracks.mkv" -o "$OUT/tracks.avi")
    for want in "not written: stream 2 (audio, ger, ac3): the format carries one audio stream; --audio 2 writes it instead" \
      "not written: stream 3 (subtitle, eng, subrip): mxmux writes no subtitles into AVI"; do
      [[ $summary == *"$want"* ]] || fail "summary lacks '$want': $summary"
    done
    summary=$(mux "$SAMPLES/tracks.mkv" -o "$OUT/tracks2.avi" --audio 2 --video none)
    for want in "audio: input stream 2, ac3" "not written: stream 0 (video, h264): --video none leaves out the video; --video 0 writes it" \
      "not written: stream 1 (audio, eng, aac): the format carries one audio stream; --audio 1 writes it instead"; do
      [[ $summary == *"$want"* ]] || fail "summary lacks '$want': $summary"
    done
    summary=$(mux "$SAMPLES/cover.mp3" -o "$OUT/cover.avi")
    [ -z "$(probe "$OUT/cover.avi" v codec_name)" ] || fail "the cover art became the video"
    [[ $summary == *"not written: stream 1 (cover art, mjpeg): a picture, not a video (--video 1 writes it as one)"* ]] ||
      fail "summary does not name the cover art: $summary"
    ;;
  transcode)
    # What the formats cannot carry is converted: each output decodes
    # without a word from ffmpeg, looks like its source, and has the
    # streams the format names.
    while IFS='|' read -r src format opts video size audio rate channels; do
      out=$OUT/$src.$format${opts// /}.avi
      set -f
      # shellcheck disable=SC2086
      mux "$SAMPLES/$src" -o "$out" --format "$format" -q $opts || fail "mxmux $src --format $format $opts failed"
      set +f
      check_passes "$out"
      err=$(ffmpeg -nostdin -v error -i "$out" -map 0 -f null - 2>&1)
      [ -z "$err" ] || fail "$out: ffmpeg decodes it with errors: $err"
      got="$(probe "$out" v codec_name),$(probe "$out" v:0 width)x$(probe "$out" v:0 height),$(probe "$out" v:0 r_frame_rate)"
      [ "$got" = "$video,$size,30/1" ] || fail "$out: video $got, expected $video,$size,30/1"
      got="$(probe "$out" a codec_name),$(probe "$out" a:0 sample_rate),$(probe "$out" a:0 channels)"
      [ "$got" = "$audio,$rate,$channels" ] || fail "$out: audio $got, expected $audio,$rate,$channels"
      got=$(psnr "$out" "$SAMPLES/$src" 30 "$size")
      [ "$got" = inf ] || awk -v p="$got" 'BEGIN { exit !(p >= 35) }' || fail "$out: PSNR $got dB against $src"
    done <<TABLE
phone.mp4|AVI||h264|320x240|mp3|48000|2
phone.mp4|AVI|--audio-codec pcm|h264|320x240|pcm_s16le|48000|2
phone_turned.mp4|AVI|--video-codec h264|h264|240x320|mp3|48000|2
hevc_opus.mkv|GAVI||h264|320x240|ac3|48000|2
h264_51.mkv|GAVI||h264|320x240|ac3|48000|6
vp9_vorbis.webm|DIVX||mpeg4|720x404|mp3|44100|2
TABLE
    # The encoders run as the ffmpeg command line runs them with the settings
    # the summary names: the same pictures come out.
    row=0
    while IFS='|' read -r src format opts ffopts; do
      row=$((row + 1))
      out=$OUT/$src.$format.$row.same.avi ref=$OUT/$src.$format.$row.ffmpeg.avi
      set -f
      # shellcheck disable=SC2086
      mux "$SAMPLES/$src" -o "$out" --format "$format" --audio none -q $opts || fail "mxmux $src --format $format failed"
      # shellcheck disable=SC2086
      ff -i "$SAMPLES/$src" -map 0:v $ffopts -f avi "$ref"
      set +f
      [ "$(video_hashes "$out" "")" = "$(video_hashes "$ref" "")" ] || fail "$out: other pictures than ffmpeg's $ffopts"
    done <<TABLE
phone.mp4|AVI|--video-codec h264|-c:v libx264 -preset medium -crf 23 -bf 0
vp9_vorbis.webm|DIVX|--profile none|-c:v mpeg4 -q:v 2 -vf scale=720:404
vp9_vorbis.webm|DIVX||-c:v mpeg4 -b:v 3883200 -maxrate 4854000 -bufsize 3145728 -rc_init_occupancy 2831155 -bf 0 -vf scale=720:404
TABLE
    # AVI cannot say how to turn a picture: a copy says so, a transcode turns it (above).
    err=$("$MXMUX" "$SAMPLES/phone_turned.mp4" -o "$OUT/turned_copy.avi" 2>&1 >/dev/null)
    [[ $err == *"to be shown turned 270 degrees clockwise, which AVI cannot say"*"--video-codec h264 turns it"* ]] ||
      fail "copying a turned picture gives no warning: $err"
    # A codec the format cannot carry, asked for by name, is refused before
    # anything is written, naming what it carries.
    o=$OUT/refused.avi
    expect_error "the 'AVI ' format cannot carry aac (AAC (Advanced Audio Coding)) audio; it carries audio 'MP3 ', 'PCM ', 'APCM'" \
      "$o" "$SAMPLES/phone.mp4" -o "$o" --audio-codec copy
    expect_error "the 'GAVI' format cannot carry mpeg4 video; it carries audio 'AC3 '; video 'havc'," \
      "$o" "$SAMPLES/phone.mp4" -o "$o" --format GAVI --video-codec mpeg4
    ;;
  errors)
    o=$OUT/out.avi
    expect_error "cannot carry aac" "$o" "$SAMPLES/aac.mp4" -o "$o" --audio-codec copy
    expect_error "'AVI ' format cannot carry ac3" "$o" "$SAMPLES/h264_ac3.mp4" -o "$o" --audio-codec copy
    expect_error "'DIVX' format cannot carry h264" "$o" "$SAMPLES/h264_ac3.mp4" -o "$o" --format DIVX --audio none \
      --video-codec copy
    expect_error "offers no format 'MKV '" "$o" "$SAMPLES/s16.wav" -o "$o" --format MKV
    expect_error "declares 2048-byte blocks" "$o" "$SAMPLES/ima_1024.wav" -o "$o"
    expect_error "cannot read" "$o" "$SAMPLES/noise.mp4" -o "$o"
    expect_error "No such file or directory" "$o" "$SAMPLES/missing.mkv" -o "$o"
    # A cut input is written as far as it goes, and said so.
    for cut in truncated.mkv truncated.wav; do
      status=0
      err=$("$MXMUX" "$SAMPLES/$cut" -o "$o" 2>&1 >/dev/null) || status=$?
      [[ $status = 1 && $err == "mxmux: $SAMPLES/$cut is cut short at "*"; $o holds what could be read" ]] ||
        fail "$cut: exit $status, said '$err'"
      check_passes "$o"
      rm "$o"
    done
    expect_error "cannot create $OUT/no/such/dir/x.avi: No such file or directory" "$OUT/no/such/dir/x.avi" \
      "$SAMPLES/s16.wav" -o "$OUT/no/such/dir/x.avi"
    mkdir "$OUT/dir.avi"
    expect_error "cannot create $OUT/dir.avi: it is a directory" "$OUT/dir.avi/x" "$SAMPLES/s16.wav" -o "$OUT/dir.avi"
    expect_error "no input file" "$o" -o "$o"
    expect_error "cannot load the plug-in" "$o" "$SAMPLES/s16.wav" -o "$o" --plugin "$OUT/none.so"
    ;;
  cli)
    formats=$("$MXMUX" formats)
    for want in "'GAVI'  .avi   AVI    High Definition Audio Video Interleaved" "video: 'havc', 'N264'" \
      "Multi-stream formats" "'DIVX'  .divx  Divx" "'PCM ' (flag 1)"; do
      [[ $formats == *"$want"* ]] || fail "formats lacks '$want': $formats"
    done
    # The plug-in's log lines: off the terminal by default, on stderr with -v.
    err=$("$MXMUX" "$SAMPLES/s16.wav" -o "$OUT/a.avi" 2>&1 >/dev/null)
    [[ $err != *"mx_avi.dll"* ]] || fail "plug-in log lines without -v: $err"
    err=$("$MXMUX" "$SAMPLES/s16.wav" -o "$OUT/a.avi" -y -v 2>&1 >/dev/null)
    [[ $err == *"mx_avi.dll: Return file formats"* ]] || fail "-v shows no plug-in log lines: $err"
    err=$("$MXMUX" "$SAMPLES/s16.wav" -o "$OUT/a.avi" -y --multi -v 2>&1 >/dev/null)
    [[ $err == *"mx_qorn: InitMediaFileMultiStream Success"* ]] || fail "--multi -v shows no muxer lines: $err"
    # The user's ZQ_LOG_FILE collects them, appended run after run.
    for _ in 1 2; do
      err=$(ZQ_LOG_FILE=$OUT/mx.log "$MXMUX" "$SAMPLES/s16.wav" -o "$OUT/a.avi" -y -q 2>&1)
      [ -z "$err" ] || fail "plug-in log lines on stderr with ZQ_LOG_FILE set: $err"
    done
    [ "$(grep -c '^mx_avi.dll: Return file formats...$' "$OUT/mx.log")" = 2 ] || fail "ZQ_LOG_FILE: $(cat "$OUT/mx.log")"
    summary=$("$MXMUX" "$SAMPLES/h264_ac3.mkv" -o "$OUT/g.avi" --format GAVI)
    for want in "h264 copied as 'havc', 320x240 at 25.000 fps, 50 frames" "ac3 copied as 'AC3 ', 48000 Hz, 2 channels" \
      "duration 2.00 s" "in 1 RIFF segment"; do
      [[ $summary == *"$want"* ]] || fail "summary lacks '$want': $summary"
    done
    [ -z "$("$MXMUX" "$SAMPLES/s16.wav" -o "$OUT/a.avi" -y -q 2>&1)" ] || fail "-q is not quiet"
    # The progress line: on a terminal only.
    [[ $err != *"real time"* ]] || fail "progress line on a pipe: $err"
    if command -v script >/dev/null; then
      tty=$(script -qec "'$MXMUX' '$SAMPLES/h264_ac3.mkv' -o '$OUT/t.avi' --format GAVI" /dev/null)
      [[ $tty == *"% "*"x real time"*"s left"* ]] || fail "no progress line on a terminal: $tty"
      tty=$(script -qec "'$MXMUX' '$SAMPLES/h264_ac3.mkv' -o '$OUT/t.avi' -y --format GAVI -q" /dev/null)
      [ -z "$tty" ] || fail "-q on a terminal is not quiet: $tty"
    fi
    # --video/--audio choose input streams by number, or none.
    "$MXMUX" "$SAMPLES/h264_ac3.mkv" -o "$OUT/audio_only.avi" --format GAVI --video none --audio 1 -q
    [ "$(probe "$OUT/audio_only.avi" v codec_name)" = "" ] || fail "--video none kept the video"
    expect_error "stream 0 of the input is not audio" "$OUT/x.avi" "$SAMPLES/h264_ac3.mkv" -o "$OUT/x.avi" --audio 0
    ;;
  safety)
    # The user's files survive every mistake: the output named as the
    # input, -o onto the damaged file, an existing output, a damaged input,
    # a file a writer has open, an interrupted mux.
    cd "$OUT"
    cp "$SAMPLES/h264_ac3.mkv" in.mkv
    ln in.mkv hard.mkv
    ln -s in.mkv link.mkv
    mux in.mkv -o earlier.avi --format GAVI -q
    head -c $(($(stat -c %s earlier.avi) / 2)) earlier.avi >cut.avi
    ln cut.avi cut_hard.avi
    ln -s cut.avi cut_link.avi
    echo "my notes" >notes.txt
    head -c 8988 in.mkv >short.mkv
    cp "$SAMPLES/h264_ac3.mp4" stsz.mp4
    stsz=$(grep -obUaP 'stsz' stsz.mp4 | head -1 | cut -d: -f1)
    # The sixth sample's size, big-endian: 0x7FFFFFFF.
    printf '\x7f\xff\xff\xff' | dd of=stsz.mp4 bs=1 seek=$((stsz + 16 + 4 * 5)) conv=notrunc status=none
    cp in.mkv damaged.mkv
    # IMA ADPCM whose data ends in a piece of a block, its sizes made to agree.
    python3 - "$SAMPLES/ima.wav" partial.wav <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
at = b.index(b'data')
size = struct.unpack_from('<I', b, at + 4)[0] - 100
b = b[:at + 8 + size]
struct.pack_into('<I', b, at + 4, size)
struct.pack_into('<I', b, 4, len(b) - 8)
open(sys.argv[2], 'wb').write(b)
PY
    cluster=$(grep -obUaP '\x1f\x43\xb6\x75' damaged.mkv | sed -n 3p | cut -d: -f1)
    printf 'XXXXX' | dd of=damaged.mkv bs=1 seek="$cluster" conv=notrunc status=none
    same="is the input file itself; choose another output"
    itself="is the damaged file itself; leave out -o to repair it in place"
    exists="exists already; give -y to replace it"
    while IFS='|' read -r name status sentence file args; do
      set -f
      set -- $args
      set +f
      guarded "$name" "$status" "$sentence" "$file" "$@"
    done <<TABLE
output is the input|1|mxmux: in.mkv $same|in.mkv|in.mkv -o in.mkv -y --format GAVI
output is the input, spelt ./|1|mxmux: ./in.mkv $same|in.mkv|in.mkv -o ./in.mkv -y --format GAVI
output is the input, absolute|1|mxmux: $PWD/in.mkv $same|in.mkv|in.mkv -o $PWD/in.mkv -y --format GAVI
output is a hard link of the input|1|mxmux: hard.mkv $same|in.mkv|in.mkv -o hard.mkv -y --format GAVI
input is a link to the output|1|mxmux: in.mkv $same|in.mkv|link.mkv -o in.mkv -y --format GAVI
output is a link to the input|1|mxmux: link.mkv $same|in.mkv|in.mkv -o link.mkv -y --format GAVI
repair -o the damaged file|1|mxmux: cut.avi $itself|cut.avi|repair cut.avi -o cut.avi -y
repair -o the damaged file, spelt ./|1|mxmux: ./cut.avi $itself|cut.avi|repair cut.avi -o ./cut.avi -y
repair -o the damaged file, absolute|1|mxmux: $PWD/cut.avi $itself|cut.avi|repair cut.avi -o $PWD/cut.avi -y
repair -o a hard link of the damaged file|1|mxmux: cut_hard.avi $itself|cut.avi|repair cut.avi -o cut_hard.avi -y
repair -o a link to the damaged file|1|mxmux: cut_link.avi $itself|cut.avi|repair cut.avi -o cut_link.avi -y
existing output|1|mxmux: notes.txt $exists|notes.txt|in.mkv -o notes.txt --format GAVI
existing output, a link|1|mxmux: link.mkv $exists|link.mkv|earlier.avi -o link.mkv
repair -o an existing file|1|mxmux: notes.txt $exists|notes.txt|repair cut.avi -o notes.txt
input cut short before a frame|1|mxmux: short.mkv is damaged: File ended prematurely|earlier.avi|short.mkv -o earlier.avi -y --format GAVI
input with a piece of an IMA ADPCM block|1|mxmux: partial.wav is damaged: an IMA ADPCM packet of 3996 bytes is not a whole number of 2048-byte blocks|earlier.avi|partial.wav -o earlier.avi -y
input with a damaged sample size|1|mxmux: stsz.mp4 is damaged: Sample size 2147483647 is too large|earlier.avi|stsz.mp4 -o earlier.avi -y --format GAVI
TABLE
    # Damage met while reading: the rest is written, and said so; an
    # existing output is still replaced only with -y.
    guarded "damaged cluster onto an existing file" 1 "mxmux: earlier.avi $exists" earlier.avi damaged.mkv -o earlier.avi
    status=0
    err=$("$MXMUX" damaged.mkv -o salvaged.avi --format GAVI 2>&1 >/dev/null) || status=$?
    [[ $status = 1 && $err == "mxmux: damaged.mkv is damaged"*"; salvaged.avi holds "* && $err != *$'\n'* ]] ||
      fail "damaged cluster: exit $status, said '$err'"
    check_passes salvaged.avi
    [ -z "$(temp_files)" ] || fail "damaged cluster: left $(temp_files)"
    # A file a writer has open: the writer's lock (flock), held here by the shell.
    exec 9<cut.avi
    flock -x 9
    locked="mxmux: cannot repair cut.avi: a writer still has it open (the file is locked); nothing was written"
    guarded "repair of a locked file" 1 "$locked" cut.avi repair cut.avi
    guarded "repair of a locked file into a new one" 1 "$locked" cut.avi repair cut.avi -o new.avi
    [ ! -e new.avi ] || fail "repair of a locked file created new.avi"
    exec 9<&-
    # What -y allows: the earlier file replaced, once the new one is complete.
    mux in.mkv -o notes.txt -y --format GAVI -q
    check_passes notes.txt
    "$MXMUX" repair cut.avi -o earlier.avi -y >/dev/null
    check_passes earlier.avi
    # Interrupted mid-mux: the earlier file stays, the unfinished one is
    # kept and repairable. A pipe that stalls holds mxmux in the middle.
    mkfifo stall.mkv
    (
      head -c 1200000 "$SAMPLES/long.mkv"
      exec sleep 60
    ) >stall.mkv &
    feeder=$!
    before=$(hash earlier.avi)
    "$MXMUX" stall.mkv -o earlier.avi -y --format GAVI -q 2>interrupted.txt &
    muxer=$!
    part=""
    for _ in $(seq 200); do
      part=$(temp_files)
      [ -n "$part" ] && [ -s "$part" ] && break
      sleep 0.1
    done
    kill -TERM $muxer
    status=0
    wait $muxer || status=$?
    kill $feeder
    [ "$status" = 143 ] || fail "interrupted mux: exit status $status"
    [ -n "$part" ] && [ -s "$part" ] || fail "interrupted mux: nothing had reached the file"
    [ "$(cat interrupted.txt)" = "mxmux: interrupted; the unfinished file is kept as $part (mxmux repair $part -o earlier.avi completes it)" ] ||
      fail "interrupted mux said: $(cat interrupted.txt)"
    [ "$(hash earlier.avi)" = "$before" ] || fail "interrupted mux: earlier.avi changed"
    "$MXMUX" repair "$part" -o repaired.avi >/dev/null || fail "the interrupted mux's file does not repair"
    check_passes repaired.avi
    cd - >/dev/null
    ;;
  diskfull)
    # A full disk under mxmux: while muxing (the writer's first 1 MiB
    # reaches the file), at close inside the frames, at close inside the
    # indexes. A segment switch (1 GiB) is too big for a test.
    [ "$(id -u)" = 0 ] || {
      echo "SKIP [$CASE]: mounting a small tmpfs needs root"
      exit 77
    }
    fs=$OUT/fs
    mkdir "$fs"
    trap 'umount "$fs" 2>/dev/null || true' EXIT
    mux "$SAMPLES/long.mkv" -o "$OUT/ref.avi" --format GAVI -q
    size=$(stat -c %s "$OUT/ref.avi")
    index=$("$MXMUX" inspect "$OUT/ref.avi" | awk '/^  ix00 at/ {print $3; exit}' | tr -d :)
    page=4096 mib=1048576
    while IFS='|' read -r name pages; do
      case "$name" in
        *muxing) ((pages * page < mib)) || fail "$name: $pages pages hold the first MiB" ;;
        *frames) ((pages * page > mib + page && pages * page < index)) || fail "$name: $pages pages miss the frames" ;;
        *indexes) ((pages * page > index && pages * page < size)) || fail "$name: no page boundary inside the indexes" ;;
      esac
      # One page more for the earlier file at the name.
      mount -t tmpfs -o size=$(((pages + 1) * page / 1024))k tmpfs "$fs" || {
        echo "SKIP [$CASE]: cannot mount a tmpfs"
        exit 77
      }
      head -c $page /dev/urandom >"$fs/out.avi"
      before=$(hash "$fs/out.avi")
      status=0
      err=$("$MXMUX" "$SAMPLES/long.mkv" -o "$fs/out.avi" -y --format GAVI -q 2>&1) || status=$?
      part=$fs/$(temp_files "$fs")
      [ "$status" = 1 ] || fail "$name: exit status $status ($err)"
      [ "$err" = "mxmux: cannot finish $fs/out.avi: No space left on device; the unfinished file is kept as $part (mxmux repair $part -o $fs/out.avi completes it)" ] ||
        fail "$name: said '$err'"
      [ "$(hash "$fs/out.avi")" = "$before" ] || fail "$name: the earlier out.avi changed"
      "$MXMUX" repair "$part" -o "$OUT/repaired.avi" -y >/dev/null || fail "$name: the kept file does not repair"
      check_passes "$OUT/repaired.avi"
      mv "$part" "$OUT/kept.avi"
      umount "$fs"
    done <<TABLE
while muxing|128
at close, in the frames|$((index / page - 2))
at close, in the indexes|$((size / page))
TABLE
    # A disk nearly full from the start: the file gets less than its header,
    # which no repair completes; it is removed, and no repair is promised.
    for left in 0 4 8; do
      mount -t tmpfs -o size=2048k tmpfs "$fs"
      head -c $page /dev/urandom >"$fs/out.avi"
      before=$(hash "$fs/out.avi")
      fallocate -l $(($(stat -f -c '%a * %S' "$fs") - left * 1024)) "$fs/filler"
      status=0
      err=$("$MXMUX" "$SAMPLES/long.mkv" -o "$fs/out.avi" -y --format GAVI -q 2>&1) || status=$?
      [ "$status" = 1 ] && [ "$err" = "mxmux: cannot finish $fs/out.avi: No space left on device; the unfinished file was removed: it did not hold its whole header, so no repair could complete it" ] ||
        fail "$left KiB left: exit status $status, said '$err'"
      [ "$(hash "$fs/out.avi")" = "$before" ] && [ -z "$(temp_files "$fs")" ] ||
        fail "$left KiB left: out.avi changed or a temporary file left"
      umount "$fs"
    done
    # repair -o onto a full disk: the earlier file stays, no half file is left.
    mount -t tmpfs -o size=$((5 * page / 1024))k tmpfs "$fs"
    head -c $page /dev/urandom >"$fs/out.avi"
    before=$(hash "$fs/out.avi") status=0
    err=$("$MXMUX" repair "$OUT/kept.avi" -o "$fs/out.avi" -y 2>&1) || status=$?
    [ "$status" = 1 ] && [ "$err" = "mxmux: repairing $OUT/kept.avi failed: writing the new file failed: No space left on device" ] ||
      fail "repair onto a full disk: exit status $status, said '$err'"
    [ "$(hash "$fs/out.avi")" = "$before" ] && [ -z "$(temp_files "$fs")" ] ||
      fail "repair onto a full disk: out.avi changed or a temporary file left"
    umount "$fs"
    trap - EXIT
    ;;
  profile)
    # ffmpeg's own MPEG-4 Part 2 encodes, held against the players' profiles.
    grainy="-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=30:allf=t+u -f lavfi -i sine=f=440:r=44100 -t 3"
    mp3="-c:a libmp3lame -b:a 128k"
    profile_lines() { "$MXMUX" inspect "$1" --check --profile "$2" | sed -n '/^profile /,$p' || true; }
    # shellcheck disable=SC2086
    ff $grainy -c:v mpeg4 -vtag DIVX -q:v 2 $mp3 "$OUT/q2.avi"
    report=$(profile_lines "$OUT/q2.avi" home-theater)
    for want in "profile home-theater: " "  average video bit rate " "  VBV buffer underflow at frame "; do
      [[ $report == *"$want"* ]] || fail "the -q:v 2 encode: no '$want' in: $report"
    done
    if "$MXMUX" inspect "$OUT/q2.avi" --check --profile home-theater >/dev/null; then fail "the -q:v 2 encode passes home-theater"; fi
    # Under the profile's rate and buffer it passes.
    # shellcheck disable=SC2086
    ff $grainy -c:v mpeg4 -vtag DIVX -b:v 3000k -maxrate 4854k -bufsize 3145728 -bf 0 $mp3 "$OUT/rc.avi"
    report=$(profile_lines "$OUT/rc.avi" home-theater)
    [[ $report == "profile home-theater: passes ("*"MP3 at 128 kbit/s)" ]] || fail "the rate-controlled encode: $report"
    "$MXMUX" inspect "$OUT/rc.avi" --check --profile home-theater >/dev/null || fail "the rate-controlled encode does not pass the check"
    # Tools the players lack, from ffmpeg's headers; the same stream passes hdtv but for them.
    ff -f lavfi -i testsrc2=size=352x288:rate=25 -t 1 -c:v mpeg4 -flags +qpel -mpeg_quant 1 -bf 2 -q:v 5 "$OUT/tools.avi"
    report=$(profile_lines "$OUT/tools.avi" portable)
    for want in "quarter-pel motion compensation from frame 0" "MPEG quantisation matrices from frame 0" \
      "a run of 2 B-frames from frame 2 (0.080 s): the profile allows 1 in a row" "B-frames from frame 2 (0.080 s) in an unpacked"; do
      [[ $report == *"$want"* ]] || fail "qpel, mpeg_quant, bf 2: no '$want' in: $report"
    done
    [ "$(echo "$report" | wc -l)" = 5 ] || fail "qpel, mpeg_quant, bf 2: other violations: $report"
    [ "$(profile_lines "$OUT/tools.avi" hdtv | grep -c 'run of')" = 0 ] || fail "hdtv does not allow 2 B-frames in a row"
    # A file the plug-in wrote passes; without --profile the check says what it said.
    mux "$SAMPLES/mpeg4.mp4" -o "$OUT/copy.avi" --format DIVX -q
    report=$("$MXMUX" inspect "$OUT/copy.avi" --check --profile portable) || fail "a small MPEG-4 copy fails portable: $report"
    [ "$(echo "$report" | tail -1 | cut -c1-26)" = "profile portable: passes (" ] || fail "no passing line: $report"
    [ "$("$MXMUX" inspect "$OUT/copy.avi" --check)" = "$(echo "$report" | sed '$d')" ] || fail "--profile changed the other lines"
    expect_error "--profile needs handheld, portable, home-theater or hdtv" "" inspect "$OUT/copy.avi" --check --profile none
    expect_error "--profile goes with --check" "" inspect "$OUT/copy.avi" --profile hdtv
    ;;
  report)
    # The page follows the output's rules; the text is the same with it or
    # without. The page itself is read by a browser in CI (scripts/ci.d/25-report.sh).
    mux "$SAMPLES/mpeg4.mp4" -o "$OUT/in.avi" --format DIVX -q
    cd "$OUT"
    text=$("$MXMUX" inspect in.avi --check)
    [ "$("$MXMUX" inspect in.avi --check --report page.html)" = "$text" ] || fail "--report changed the text"
    grep -q '<svg id="buffer"' page.html || fail "no buffer plot for MPEG-4 Part 2 without --profile"
    echo mine >mine.html
    guarded "onto a page without -y" 1 "mxmux: mine.html exists already; give -y to replace it" \
      mine.html inspect in.avi --report mine.html
    guarded "onto the input" 1 "mxmux: in.avi is the file inspected itself; name another file for the page" in.avi \
      inspect in.avi --report in.avi -y
    "$MXMUX" inspect in.avi --report mine.html -y >/dev/null || fail "-y does not replace the page"
    grep -q '^<!DOCTYPE html>' mine.html || fail "-y left the old file"
    [ -z "$(temp_files)" ] || fail "--report left $(temp_files)"
    expect_error "-y goes with --report" "" inspect in.avi -y
    # A fourcc is the file's text: the page escapes it.
    cp in.avi odd.avi
    strf=$(grep -obUa strf odd.avi | head -1 | cut -d: -f1)
    printf "<&'>" | dd of=odd.avi bs=1 seek=$((strf + 8 + 16)) conv=notrunc status=none
    "$MXMUX" inspect odd.avi --report odd.html >/dev/null || fail "no page of odd.avi"
    grep -qF "'&lt;&amp;&#39;&gt;'" odd.html || fail "the odd compression fourcc is not on the page, escaped"
    if grep -qF "<&'>" odd.html; then fail "the page holds the file's text unescaped"; fi
    # A finding stands at the time of what it concerns: standard index
    # entry 10 pointed at the headers is frame 10, 0.4 s at 25 fps.
    cp in.avi damaged.avi
    ix=$("$MXMUX" inspect damaged.avi | awk '/^  ix00 at/ {print $3; exit}' | tr -d :)
    patch_u32 damaged.avi $((ix + 32 + 8 * 10)) 1
    "$MXMUX" inspect damaged.avi --report damaged.html >/dev/null || fail "no page of damaged.avi"
    grep -qF "<td>0.400 s</td><td>structure</td><td>ix00 at offset $ix entry 10 points at offset" damaged.html ||
      fail "the damaged entry is not at frame 10's time: $(grep -o '<table id="finding-list">.*' damaged.html)"
    if "$MXMUX" inspect missing.avi --report gone.html 2>/dev/null; then fail "inspect of a missing file succeeds"; fi
    [ ! -e gone.html ] || fail "a page of a missing file"
    cd - >/dev/null
    ;;
  split)
    # A fast copy of a high bit rate source made here: 6 s of noisy MJPEG,
    # about 20 MB, cut under 5 MiB; the rule is the same at 50M or 4G.
    ff -f lavfi -i "testsrc2=s=640x360:r=25:d=6,noise=alls=30:allf=t" -f lavfi -i "sine=f=440:d=6" \
      -c:v mjpeg -q:v 3 -g 1 -c:a libmp3lame -b:a 128k "$OUT/src.mkv"
    mux "$OUT/src.mkv" -o "$OUT/whole.avi" -q
    summary=$(mux "$OUT/src.mkv" -o "$OUT/part.avi" --split 5M)
    parts=("$OUT/part.avi")
    for n in 2 3 4 5 6; do [ -e "$OUT/part-$n.avi" ] && parts+=("$OUT/part-$n.avi"); done
    [ ${#parts[@]} -ge 4 ] && [ ${#parts[@]} -le 5 ] || fail "--split 5M on 20 MB: ${#parts[@]} files"
    [[ $summary == *"split at key frames into ${#parts[@]} files: $OUT/part.avi ("*"$OUT/part-${#parts[@]}.avi ("* ]] ||
      fail "the summary does not name the parts: $summary"
    for f in "${parts[@]}"; do
      [ "$(stat -c %s "$f")" -lt $((5 << 20)) ] || fail "$f is not under 5 MiB"
      "$MXMUX" inspect "$f" --check >/dev/null || fail "$f does not pass the check"
    done
    # The parts in order show the unsplit file's pictures and carry its sound.
    audio_packets() { ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}'; }
    [ "$(video_hashes "$OUT/whole.avi" "")" = "$(for f in "${parts[@]}"; do video_hashes "$f" ""; done)" ] ||
      fail "the parts' pictures differ from the unsplit file's"
    [ "$(audio_packets "$OUT/whole.avi")" = "$(for f in "${parts[@]}"; do audio_packets "$f"; done)" ] ||
      fail "the parts' audio differs from the unsplit file's"
    # Each part starts its sound with its pictures: within an MP3 frame.
    for f in "${parts[@]:1}"; do
      d=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$f" | awk 'NR == 1 { v = $1 } NR == 2 { a = $1 } END { d = a - v; print (d < 0 ? -d : d) < 0.03 }')
      [ "$d" = 1 ] || fail "$f: its audio and video lengths differ by more than an MP3 frame"
    done
    # A part's name taken: refused without -y, the parts in place named, the file left.
    rm -f "$OUT"/part*.avi
    echo keep >"$OUT/part-2.avi"
    guarded_err=$("$MXMUX" "$OUT/src.mkv" -o "$OUT/part.avi" --split 5M -q 2>&1) && fail "--split over an existing part succeeded"
    [[ $guarded_err == *"$OUT/part-2.avi"*"$OUT/part.avi is complete, with the output up to "* ]] || fail "the refusal: $guarded_err"
    [ "$(cat "$OUT/part-2.avi")" = keep ] || fail "the existing part-2.avi was replaced"
    [ -z "$(temp_files "$OUT")" ] || fail "a temporary file was left: $(temp_files "$OUT")"
    mux "$OUT/src.mkv" -o "$OUT/part.avi" --split 5M -q -y && [ -e "$OUT/part-4.avi" ] || fail "-y does not replace the parts"
    # Again with fewer parts: those of the earlier output after the new last
    # one are named in a warning and left as they are.
    earlier=${#parts[@]}
    again=$("$MXMUX" "$OUT/src.mkv" -o "$OUT/part.avi" --split 10M -y 2>"$OUT/warning.txt") || fail "--split 10M over 5M's parts failed"
    now=$(echo "$again" | sed -n 's/.*split at key frames into \([0-9]*\) files.*/\1/p')
    [ -n "$now" ] && [ "$now" -lt "$earlier" ] || fail "--split 10M: '$again'"
    names=$OUT/part-$((now + 1)).avi
    [ $((now + 1)) = "$earlier" ] || names+=" $([ $((now + 2)) = "$earlier" ] && echo and || echo to) $OUT/part-$earlier.avi"
    [ "$(cat "$OUT/warning.txt")" = "mxmux: warning: $names are named as parts of $OUT/part.avi but are not of this output, which ends with $OUT/part-$now.avi; they were left as they are" ] ||
      fail "the earlier output's parts: $(cat "$OUT/warning.txt")"
    [ -e "$OUT/part-$earlier.avi" ] || fail "an earlier part was removed"
    expect_error "--split needs a size such as 700M or 4G" "" "$OUT/src.mkv" -o "$OUT/x.avi" --split 100K
    # DIVX for players: half a second of audio before the first picture,
    # then the audio kept ahead, each picture after the audio up to its time.
    mux "$SAMPLES/h264_mp3.mkv" -o "$OUT/divx.avi" --format DIVX -q
    order=$(ffprobe -v error -show_entries packet=stream_index,pts_time,pos -of csv=p=0 "$OUT/divx.avi" | sort -t, -k3 -n)
    last=$(echo "$order" | awk -F, '$1 == 1 { a = $2 } END { print a }')
    echo "$order" | awk -F, -v last="$last" '$1 == 1 { a = $2 }
      $1 == 0 { n++; if (a < $2 + 0.45 && a < last) { printf "picture %d at %s s after audio only to %s s\n", n, $2, a; exit 1 } }' >&2 ||
      fail "DIVX: the audio is not half a second ahead"
    "$MXMUX" inspect "$OUT/divx.avi" --check >/dev/null || fail "DIVX with its audio ahead does not pass the check"
    ;;
  divx)
    # "DIVX" under the players' profiles: what mxmux writes by default passes
    # the check of the profile; a copy that breaks it is transcoded.
    ff -f lavfi -i "testsrc2=s=720x576:r=25:d=2,noise=alls=20:allf=t+u" -f lavfi -i sine=d=2 -c:v mpeg2video -q:v 2 \
      -c:a mp2 "$OUT/pal.mkv"
    ff -f lavfi -i "testsrc2=s=1920x1080:r=24000/1001:d=2,noise=alls=20:allf=t+u" -c:v libx264 -preset ultrafast -crf 12 \
      "$OUT/grainy1080.mp4"
    ff -f lavfi -i "testsrc2=s=1280x720:r=60000/1001:d=2" -f lavfi -i sine=d=2 -c:v libx264 -preset ultrafast \
      -c:a aac "$OUT/p720.mp4"
    ff -f lavfi -i "testsrc2=s=1920x1080:r=120:d=2" -c:v libx264 -preset ultrafast "$OUT/f120.mp4"
    ff -f lavfi -i "testsrc2=s=1280x720:r=25:d=2,noise=alls=10:allf=t+u" -f lavfi -i sine=d=2 -c:v mpeg4 -b:v 11M \
      -c:a libmp3lame -b:a 128k "$OUT/mpeg4_720p.avi"
    ff -f lavfi -i "testsrc2=s=320x240:r=25:d=2" -f lavfi -i "anoisesrc=d=2:a=0.3,volume=enable='lt(mod(t\,1)\,0.5)':volume=0" \
      -c:v mpeg4 -q:v 3 -c:a libmp3lame -q:a 2 "$OUT/vbr_mp3.mkv"
    # Low rates: a second's bits are more than the decoder buffer holds.
    for r in 1 2 5; do
      ff -f lavfi -i "testsrc2=s=720x576:r=$r:d=10,noise=alls=40:allf=t+u" -c:v libx264 -preset ultrafast -crf 10 \
        -pix_fmt yuv420p "$OUT/low$r.mp4"
    done
    # source|options|profile|video as written|summary or warning part
    while IFS='|' read -r src opts profile video said; do
      out=$OUT/$src.$profile${opts:+.copy}.avi
      set -f
      # shellcheck disable=SC2086
      summary=$(mux "$OUT/$src" -o "$out" --format DIVX $opts ${profile:+--profile $profile} 2>&1) ||
        fail "mxmux $src $opts --profile $profile failed: $summary"
      set +f
      check_passes "$out"
      [[ $summary == *"$said"* ]] || fail "$src $opts: no '$said' in: $summary"
      got="$(probe "$out" v:0 codec_name),$(probe "$out" v:0 width)x$(probe "$out" v:0 height),$(probe "$out" v:0 r_frame_rate)"
      [ "$got" = "$video" ] || fail "$out: video $got, expected $video"
      report=$("$MXMUX" inspect "$out" --check --profile "${profile:-home-theater}") && status=0 || status=$?
      if [ -n "$opts" ]; then
        [ $status = 1 ] || fail "$out: a copy that breaks the profile passes its check"
      else
        [ $status = 0 ] || fail "$out fails ${profile:-home-theater}: $(echo "$report" | sed -n '/^profile/,$p')"
      fi
    done <<TABLE
pal.mkv|||mpeg4,720x576,25/1|mpeg2video transcoded to mpeg4 as 'DIVX', 720x576 at 25.000 fps, 3883 kb/s
grainy1080.mp4|||mpeg4,720x404,24000/1001|under the home-theater profile, 48 frames
p720.mp4|||mpeg4,720x404,30000/1001|(the input's 59.940 fps is above its 30 fps: a frame of every 2 kept)
f120.mp4|||mpeg4,720x404,30/1|(the input's 120.000 fps is above its 30 fps: a frame of every 4 kept)
mpeg4_720p.avi|||mpeg4,720x404,25/1|mpeg4 transcoded to mpeg4
mpeg4_720p.avi|--video-codec copy||mpeg4,1280x720,25/1|video breaks the home-theater profile: 1280x720 pictures at 25.000 fps (the profile's 720x576 at up to 30 fps); a declared bit rate of
vbr_mp3.mkv|||mpeg4,320x240,25/1|mp3 transcoded to mp3 as 'MP3 ', 48000 Hz, 1 channel, 192 kb/s
vbr_mp3.mkv|--audio-codec copy||mpeg4,320x240,25/1|audio breaks the home-theater profile: a variable bit rate (
grainy1080.mp4||handheld|mpeg4,176x98,11988011/1000000|430 kb/s
grainy1080.mp4||portable|mpeg4,352x198,24000/1001|under the portable profile
grainy1080.mp4||hdtv|mpeg4,1280x720,24000/1001|7767 kb/s
low1.mp4|||mpeg4,720x576,1/1|720x576 at 1.000 fps, 2517 kb/s
low1.mp4||hdtv|mpeg4,720x576,1/1|under the hdtv profile (at 1.000 fps the bit rate is lowered so that a frame's share fits its decoder buffer)
low2.mp4|||mpeg4,720x576,2/1|720x576 at 2.000 fps, 3883 kb/s
low2.mp4||hdtv|mpeg4,720x576,2/1|720x576 at 2.000 fps, 7767 kb/s
low5.mp4|||mpeg4,720x576,5/1|720x576 at 5.000 fps, 3883 kb/s
low5.mp4||hdtv|mpeg4,720x576,5/1|720x576 at 5.000 fps, 7767 kb/s
TABLE
    # Noise the coarsest quantiser cannot bring under the profile's rate: said, not passed over.
    ff -f lavfi -i "testsrc2=s=720x576:r=25:d=1,noise=alls=100:allf=t+u" -c:v mpeg2video -q:v 2 "$OUT/noise.mkv"
    err=$(mux "$OUT/noise.mkv" -o "$OUT/noise.avi" --format DIVX 2>&1 >/dev/null)
    [[ $err == *"noise.avi's video averages "*" kb/s, above the home-theater profile's 4854 kb/s"* ]] ||
      fail "noise above the profile's rate gives no warning: $err"
    # Quality within the limit: as good as ffmpeg's mpeg4 under the same rate control.
    ff -i "$OUT/grainy1080.mp4" -vf scale=720:404 -c:v ffv1 "$OUT/scaled.mkv"
    ff -i "$OUT/scaled.mkv" -c:v mpeg4 -b:v 3883200 -maxrate 4854000 -bufsize 3145728 -rc_init_occupancy 2831155 -bf 0 \
      "$OUT/ffmpeg_rc.avi"
    ours=$(psnr "$OUT/grainy1080.mp4..avi" "$OUT/scaled.mkv" 24000/1001 720x404)
    theirs=$(psnr "$OUT/ffmpeg_rc.avi" "$OUT/scaled.mkv" 24000/1001 720x404)
    echo "grainy 1080p under home-theater: PSNR $ours dB against the scaled source; ffmpeg's mpeg4 at the same settings $theirs dB"
    awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(a != "" && a + 0.05 >= b) }' || fail "PSNR $ours dB, below ffmpeg's $theirs dB"
    # What the profile cannot take is refused before anything is written.
    o=$OUT/refused.avi
    while IFS='|' read -r want opts; do
      # shellcheck disable=SC2086
      expect_error "$want" "$o" "$OUT/p720.mp4" -o "$o" $opts
    done <<TABLE
--video-bitrate 6000k is above the home-theater profile's 4854k (--profile none takes it)|--format DIVX --video-bitrate 6M
--fps 50 is above the home-theater profile's 30 fps|--format DIVX --fps 50
--size 1280x720 is larger than the home-theater profile's 720x480 at 30000/1001|--format DIVX --size 1280x720
--profile hdtv is for the 'DIVX' format|--profile hdtv
--profile needs handheld, portable, home-theater, hdtv or none|--format DIVX --profile dvd
TABLE
    ;;
  interlace)
    # 25i made from 50p: each picture two fields 20 ms apart, the first of
    # them from the even 50p frame. H.264 (MBAFF) and MPEG-2 with their
    # field order said; H.264 whose MKV calls it progressive (the decoder's
    # flags tell, and for libx264's top field first the detector corrects
    # the decoder's order); FFV1 in AVI that says nothing (the detector tells).
    woven() { echo "testsrc2=s=352x288:r=50:d=2,interlace=scan=$1"; }
    x264i="-c:v libx264 -preset veryfast -pix_fmt yuv420p -flags +ildct+ilme"
    # shellcheck disable=SC2086
    ff -f lavfi -i "$(woven tff)" $x264i -x264opts tff=1 "$OUT/tff.mp4"
    # shellcheck disable=SC2086
    ff -f lavfi -i "$(woven bff)" $x264i -x264opts bff=1 "$OUT/bff.mkv"
    # shellcheck disable=SC2086
    ff -f lavfi -i "$(woven tff)" $x264i -x264opts tff=1 "$OUT/tff.mkv"
    ff -f lavfi -i "$(woven tff)" -c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 3 "$OUT/tff.ts"
    ff -f lavfi -i "$(woven bff)" -c:v mpeg2video -flags +ildct+ilme -top 0 -q:v 3 "$OUT/bff.ts"
    ff -f lavfi -i "$(woven bff)" -c:v ffv1 "$OUT/woven.avi"
    # The pictures at the first fields' times, and at the second fields'.
    ff -f lavfi -i testsrc2=s=352x288:r=25:d=2 -c:v ffv1 "$OUT/first.mkv"
    ff -f lavfi -i "testsrc2=s=352x288:r=50:d=2,select='mod(n\,2)',setpts=N/25/TB" -r 25 -c:v ffv1 "$OUT/second.mkv"
    # fields FILE: what libavfilter's idet finds in most pictures: tff, bff or progressive.
    fields() {
      ffmpeg -nostdin -i "$1" -map 0:v:0 -vf idet -f null - 2>&1 | awk '/Multi frame detection/ {
        for (i = 1; i < NF; i++) n[$i] = $(i + 1)
        v = "tff"; m = n["TFF:"]; if (n["BFF:"] > m) { v = "bff"; m = n["BFF:"] } if (n["Progressive:"] > m) v = "progressive"
        print v }'
    }
    # source|options|ffprobe's field order ("": not checked)|idet's verdict|summary part
    while IFS='|' read -r src opts order verdict said; do
      out=$OUT/$src${opts// /}.avi
      # shellcheck disable=SC2086
      summary=$(mux "$OUT/$src" -o "$out" $opts 2>&1) || fail "mxmux $src $opts failed: $summary"
      [[ $summary == *"$said"* ]] || fail "$src $opts: no '$said' in: $summary"
      check_passes "$out"
      [ "$(fields "$out")" = "$verdict" ] || fail "$out: idet finds $(fields "$out"), expected $verdict"
      [ -z "$order" ] || [ "$(probe "$out" v:0 field_order)" = "$order" ] ||
        fail "$out: field order $(probe "$out" v:0 field_order), expected $order"
      got="$(probe "$out" v:0 r_frame_rate) $(frames "$out" v:0) $(probe "$out" v:0 duration)"
      [ "$got" = "25/1 50 2.000000" ] || fail "$out: rate, frames and duration $got; expected 25 fps, 50 frames, 2 s"
      case "$said" in
        *copied*) [ "$(video_hashes "$OUT/$src" "")" = "$(video_hashes "$out" "")" ] || fail "$out: the copy differs" ;;
        *deinterlaced*)
          # Each picture is the first field's: the fields were taken in their order.
          a=$(psnr "$out" "$OUT/first.mkv" 25 352x288)
          b=$(psnr "$out" "$OUT/second.mkv" 25 352x288)
          awk -v a="$a" -v b="$b" 'BEGIN { exit !(a > b + 2) }' ||
            fail "$out: PSNR $a dB against the first fields' pictures, $b dB against the second's"
          ;;
      esac
      if [[ $opts == *DIVX* ]]; then
        report=$("$MXMUX" inspect "$out" --check --profile home-theater) ||
          fail "$out fails home-theater: $(echo "$report" | sed -n '/^profile/,$p')"
      fi
    done <<TABLE
tff.mp4|--format DIVX||progressive|h264 transcoded to mpeg4 as 'DIVX', 352x288 at 25.000 fps, deinterlaced (top field first), 3883 kb/s
bff.mkv|--format DIVX||progressive|deinterlaced (bottom field first), 3883 kb/s
tff.mkv|--format DIVX||progressive|deinterlaced (top field first, as libavfilter's idet detector found)
tff.ts|--format DIVX||progressive|deinterlaced (top field first), 3883 kb/s
woven.avi|--format DIVX||progressive|deinterlaced (bottom field first, as libavfilter's idet detector found)
tff.mp4|--format DIVX --deinterlace off||tff|h264 transcoded to mpeg4 as 'DIVX', 352x288 at 25.000 fps, 3883 kb/s
tff.ts|--format AVI|tt|tff|mpeg2video transcoded to h264 as 'N264', 352x288 at 25.000 fps, encoded as fields (top field first), crf 23
bff.ts|--format GAVI|bb|bff|mpeg2video transcoded to h264 as 'havc', 352x288 at 25.000 fps, encoded as fields (bottom field first)
bff.mkv|--format AVI --video-codec h264|bb|bff|encoded as fields (bottom field first)
tff.ts|--format AVI --deinterlace on||progressive|deinterlaced (top field first), crf 23
tff.ts|--format AVI --deinterlace off|progressive|tff|mpeg2video transcoded to h264 as 'N264', 352x288 at 25.000 fps, crf 23
tff.mp4|--format AVI|tt|tff|h264 copied as 'N264', 352x288 at 25.000 fps, 50 frames
bff.mkv|--format GAVI --deinterlace on|bb|bff|h264 copied as 'havc'
TABLE
    expect_error "--deinterlace needs auto, on or off" "" "$OUT/tff.ts" -o "$OUT/x.avi" --deinterlace yes
    ;;
  *) fail "unknown case" ;;
esac
rm -rf "$OUT"
