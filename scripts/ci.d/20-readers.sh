#!/usr/bin/env bash
# mxmux output read by MediaInfo and GStreamer: H.264 + MP3 in an "AVI "
# file and H.264 + AC-3 in a "GAVI" file, copied and converted, and MPEG-4
# Part 2 + MP3 converted into a "DIVX" file, must be recognised with the
# right codecs, size, frame rate and frame count, and GStreamer must decode
# them through. Fails on the first mismatch.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base mediainfo gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good \
  gstreamer1.0-plugins-bad gstreamer1.0-libav

cmake --preset readers >/dev/null
cmake --build --preset readers
mxmux=build/readers/mxmux
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect() {  # what, got, wanted
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1 = $3"
}

video="-f lavfi -i testsrc2=size=320x240:rate=25"
x264="-t 2 -c:v libx264 -preset veryfast -g 10 -pix_fmt yuv420p"
ffmpeg -nostdin -v error -y $video -f lavfi -i sine=f=440:r=44100 $x264 -c:a libmp3lame -b:a 128k "$work/h264_mp3.mkv"
ffmpeg -nostdin -v error -y $video -f lavfi -i sine=f=440:r=48000 $x264 -ac 2 -c:a ac3 -b:a 192k "$work/h264_ac3.mkv"
"$mxmux" "$work/h264_mp3.mkv" -o "$work/h264_mp3.avi" --format AVI -q
"$mxmux" "$work/h264_ac3.mkv" -o "$work/h264_ac3.avi" --format GAVI -q

for job in "h264_mp3.avi:MPEG Audio:44100:1" "h264_ac3.avi:AC-3:48000:2"; do
  IFS=: read -r name audio rate channels <<<"$job"
  f=$work/$name
  expect "$name MediaInfo container" "$(mediainfo --Inform='General;%Format%' "$f")" "AVI"
  expect "$name MediaInfo video" "$(mediainfo --Inform='Video;%Format% %Width%x%Height% %FrameRate% %FrameCount%' "$f")" \
    "AVC 320x240 25.000 50"
  expect "$name MediaInfo audio" "$(mediainfo --Inform='Audio;%Format% %SamplingRate% %Channels%' "$f")" \
    "$audio $rate $channels"

  report=$(gst-discoverer-1.0 "$f")
  grep -q "container #0: Audio Video Interleave (AVI)" <<<"$report" || fail "$name: gst-discoverer sees no AVI: $report"
  grep -q "video #1: ITU H.264" <<<"$report" || fail "$name: gst-discoverer sees no H.264: $report"
  grep -q "Frame rate: 25/1" <<<"$report" || fail "$name: gst-discoverer frame rate: $report"
  case "$audio" in
    "MPEG Audio") grep -q "audio #2: MPEG-1 Layer 3 (MP3)" <<<"$report" || fail "$name: gst-discoverer audio: $report" ;;
    AC-3) grep -q "audio #2: AC-3" <<<"$report" || fail "$name: gst-discoverer audio: $report" ;;
  esac
  grep -q "Duration: 0:00:02.0" <<<"$report" || fail "$name: gst-discoverer duration: $report"
  echo "ok: $name gst-discoverer-1.0"

  # Decoded through, both streams, with the frame count checked at the sink.
  out=$(gst-launch-1.0 filesrc location="$f" ! avidemux name=d \
    d.video_0 ! queue ! h264parse ! avdec_h264 ! fakesink sync=false silent=false -v \
    d.audio_0 ! queue ! decodebin ! fakesink sync=false 2>&1) || fail "$name: gst-launch could not decode: $out"
  frames=$(grep -c 'fakesink0.*chain' <<<"$out" || true)
  expect "$name GStreamer decoded video frames" "$frames" "50"
done

# Converted outputs, one per format: what mxmux encodes must read as well as what it copies.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:d=2 -f lavfi -i sine=f=440:r=48000:d=2 \
  -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p -ac 2 -c:a libopus "$work/hevc_opus.mkv"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:d=2 -f lavfi -i sine=f=440:r=48000:d=2 \
  -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p \
  -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac "$work/hevc_51.mkv"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:d=2 -f lavfi -i sine=f=440:r=44100:d=2 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 2M -pix_fmt yuv420p -ac 2 -c:a libvorbis "$work/vp9_vorbis.webm"
"$mxmux" "$work/hevc_opus.mkv" -o "$work/to_avi.avi" --format AVI -q
"$mxmux" "$work/hevc_51.mkv" -o "$work/to_gavi.avi" --format GAVI -q
"$mxmux" "$work/vp9_vorbis.webm" -o "$work/to_divx.avi" --format DIVX -q
while IFS='|' read -r name info audio gst_video gst_audio; do
  f=$work/$name
  expect "$name MediaInfo video" "$(mediainfo --Inform='Video;%Format% %Width%x%Height% %FrameRate% %FrameCount%' "$f")" "$info"
  expect "$name MediaInfo audio" "$(mediainfo --Inform='Audio;%Format% %SamplingRate% %Channels%' "$f")" "$audio"
  report=$(gst-discoverer-1.0 "$f")
  for want in "container #0: Audio Video Interleave (AVI)" "video #1: $gst_video" "Frame rate: 30/1" "audio #2: $gst_audio"; do
    grep -qF "$want" <<<"$report" || fail "$name: gst-discoverer lacks '$want': $report"
  done
  echo "ok: $name gst-discoverer-1.0"
  out=$(gst-launch-1.0 filesrc location="$f" ! avidemux name=d \
    d.video_0 ! queue ! decodebin ! fakesink sync=false silent=false -v \
    d.audio_0 ! queue ! decodebin ! fakesink sync=false 2>&1) || fail "$name: gst-launch could not decode: $out"
  expect "$name GStreamer decoded video frames" "$(grep -c 'fakesink0.*chain' <<<"$out" || true)" "${info##* }"
done <<TABLE
to_avi.avi|AVC 320x240 30.000 60|MPEG Audio 48000 2|ITU H.264|MPEG-1 Layer 3 (MP3)
to_gavi.avi|AVC 320x240 30.000 60|AC-3 48000 6|ITU H.264|AC-3
to_divx.avi|MPEG-4 Visual 720x404 30.000 60|MPEG Audio 44100 2|DivX MPEG-4|MPEG-1 Layer 3 (MP3)
TABLE
echo "readers: all checks passed"
