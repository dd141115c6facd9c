#!/usr/bin/env bash
# Compares what two builds of mxmux write: every file in SAMPLES, into each
# format, through both calling styles, with both streams, video only and
# audio only. Every file the old build writes must come out of the new one
# byte for byte; what only the new one writes (a conversion the old one
# refused) is counted. Use it after a change to mxmux, as mx_bench
# --same-as after a change to the writer:
#   bash scripts/mxmux-same-as.sh /path/to/old/mxmux build/mxmux build/test/tests/tools/mxmux_work/samples
# Options after SAMPLES_DIR go to the new build only (a new option that
# asks for the old behaviour, e.g. --profile none); those after --both go to
# both builds (an option both know, e.g. --both --profile hdtv).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_MXMUX NEW_MXMUX SAMPLES_DIR [NEW_OPTION...] [--both OPTION...]" >&2; exit 2; }
old=$1 new=$2 samples=$3
shift 3
extra=() both=()
while [ $# -gt 0 ] && [ "$1" != --both ]; do extra+=("$1"); shift; done
[ $# -gt 0 ] && shift && both=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
same=0 differ=0 added=0
for src in "$samples"/*; do
  for format in AVI GAVI DIVX; do
    for style in "" --multi; do
      for choice in "" "--video none" "--audio none"; do
        # shellcheck disable=SC2086
        "$old" "$src" -o "$work/old.avi" -y -q --format $format $style $choice "${both[@]}" 2>/dev/null && o=1 || o=0
        # shellcheck disable=SC2086
        "$new" "$src" -o "$work/new.avi" -y -q --format $format $style $choice "${both[@]}" "${extra[@]}" 2>/dev/null && n=1 || n=0
        if [ $o = 1 ]; then
          if [ $n = 1 ] && cmp -s "$work/old.avi" "$work/new.avi"; then
            same=$((same + 1))
          else
            differ=$((differ + 1))
            echo "differs: $(basename "$src") --format $format $style $choice"
          fi
        elif [ $n = 1 ]; then
          added=$((added + 1))
        fi
        rm -f "$work/old.avi" "$work/new.avi"
      done
    done
  done
done
echo "$same the same, $differ different, $added written by the new build only"
[ $differ = 0 ]
