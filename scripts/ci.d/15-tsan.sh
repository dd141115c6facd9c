#!/usr/bin/env bash
# The log library under ThreadSanitizer: its tests log from several threads
# while another changes the environment, and from several processes into one
# file. Any reported race fails the step (halt_on_error, inherited by the
# tests' child processes).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base

build=build/tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target mx_log_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/tests/log/mx_log_tests"

# mxmux's threads (reader, decoder, encoder, writer) while it transcodes,
# copies, fills gaps and stops on a failure.
cmake --preset tsan-mxmux >/dev/null
cmake --build --preset tsan-mxmux -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=f=440:r=48000 -t 3 \
  -vf "select='not(between(t,1,1.5))'" -fps_mode passthrough -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p \
  -c:a aac "$work/gap.mp4"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-libav.supp"
mxmux=build/tsan-mxmux/mxmux
for args in "" "--format DIVX" "--format GAVI --video-codec h264" "--audio-codec pcm --multi"; do
  $mxmux "$work/gap.mp4" -o "$work/out.avi" -y -q $args
done
# Interlaced: deinterlaced on the decoder's thread (libavfilter's own
# threads), and encoded as fields.
ff -f lavfi -i "testsrc2=size=352x288:rate=50:d=2,interlace" -c:v mpeg2video -flags +ildct+ilme -top 1 "$work/25i.ts"
for format in DIVX AVI; do
  $mxmux "$work/25i.ts" -o "$work/out.avi" -y -q --format $format
done
# A write that fails mid-way stops every thread (the size limit makes the
# write fail with EFBIG once its signal is ignored).
if (trap '' XFSZ && ulimit -f 64 && exec $mxmux "$work/gap.mp4" -o "$work/cut.avi" -y -q --format DIVX) 2>"$work/cut.err"; then
  echo "FAILED: mxmux reported success on a file it could not write" >&2
  exit 1
fi
grep -q "cannot finish" "$work/cut.err" || { cat "$work/cut.err" >&2; echo "FAILED: the failed write was not reported" >&2; exit 1; }
# Streams that change mid-file and clocks that jump: the resampler started
# afresh, silence filled in pieces, damage counted from decoder threads.
bash tests/tools/mxmux_streams.sh "$PWD/$mxmux" "$work"
# The reader holding a copied frame back while pipelines run: salvaged inputs.
bash tests/tools/mxmux_timeline.sh "$PWD/$mxmux" "$work"
# Signals at the worst moments, a failed flush, a size limit (faults from a
# preloaded shim, built here: this preset builds no tests).
cc -shared -fPIC -O2 tests/tools/fault_shim.c -o "$work/fault_shim.so" -ldl
bash tests/tools/mxmux_signals.sh "$PWD/$mxmux" "$work/signals" "$work/fault_shim.so"
echo "mxmux: no races in 7 runs, the changing streams and the signal table"
