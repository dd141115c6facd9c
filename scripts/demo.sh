#!/usr/bin/env bash
# Builds the plug-in and mxmux, makes a 10 s sample like a phone's (1280x720
# H.264 with AAC in MP4) with the ffmpeg CLI, muxes it into an "AVI " file
# through the plug-in (the video copied, the AAC, which AVI does not carry,
# transcoded to MP3), and shows what was written: mxmux inspect --check,
# then ffprobe.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_deps base
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DMX_TESTS=OFF
cmake --build build/demo

mkdir -p build/demo/sample
sample=build/demo/sample/sample.mp4
output=build/demo/sample/sample.avi
echo "== making $sample"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=440:r=48000 -t 10 \
  -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -ac 2 -c:a aac -b:a 128k "$sample"

echo "== build/demo/mxmux $sample -o $output -y"
build/demo/mxmux "$sample" -o "$output" -y

echo "== build/demo/mxmux inspect $output --check"
build/demo/mxmux inspect "$output" --check

echo "== ffprobe $output"
ffprobe -v error \
  -show_entries format=format_name,duration,size,bit_rate:stream=index,codec_name,codec_tag_string,width,height,r_frame_rate,sample_rate,channels,bit_rate,nb_frames,duration \
  "$output"
