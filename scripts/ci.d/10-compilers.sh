#!/usr/bin/env bash
# The suite built two more ways: Release with GCC (what the optimiser warns
# about, asserts off) and RelWithDebInfo with clang. Both build and test at
# once, each on half the cores; a failing one prints the end of its output.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base clang

started=$(date +%s)
jobs=$((($(nproc) + 1) / 2))
presets=(release clang)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for preset in "${presets[@]}"; do
  rm -rf "build/$preset"
  (cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" && ctest --preset "$preset" -j "$jobs") \
    >"$work/$preset.log" 2>&1 &
  pids+=($!)
done
failed=0
i=0
for preset in "${presets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "-- $preset: $(grep -E 'tests passed' "$work/$preset.log")"
  else
    failed=1
    echo "-- $preset FAILED:"
    tail -n 100 "$work/$preset.log"
  fi
  i=$((i + 1))
done
echo "-- compilers step: $(($(date +%s) - started)) s"
exit "$failed"
