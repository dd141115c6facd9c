#!/usr/bin/env bash
# The fuzzers: builds them with clang and runs each from its committed
# corpus for a bounded time. A crash, leak or failed check fails the step;
# the reproducer is printed (base64) and kept under build/fuzz-artifacts.
# Reproduce with: build/fuzz/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base clang libclang-rt-14-dev

seconds=${MX_FUZZ_SECONDS:-60}
build=build/fuzz
artifacts=build/fuzz-artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"

cmake --preset fuzz >/dev/null
targets=(fuzz_calls fuzz_h264 fuzz_mpeg4 fuzz_blob_log fuzz_check fuzz_repair)
cmake --build --preset fuzz --target "${targets[@]}" fuzz_seeds

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds of check and repair are the writer's files: made again, they are
# the committed ones byte for byte, or the writer's output changed.
mkdir -p "$work/seeds"
"$build/fuzz/fuzz_seeds" "$work/seeds" >/dev/null
for seed in "$work"/seeds/*/*; do
  committed=fuzz/corpus/${seed#"$work/seeds/"}
  cmp -s "$seed" "$committed" || { echo "FAILED: $committed is not what the writer makes now" >&2; exit 1; }
done
echo "-- seeds: $(ls "$work"/seeds/*/* | wc -l) files, as committed"

# Call sequences need room for hundreds of samples; files (the seeds of
# check and repair are the writer's, up to about 28 KB) more; the others stay short.
declare -A max_len=([fuzz_calls]=4096 [fuzz_h264]=2048 [fuzz_mpeg4]=4096 [fuzz_blob_log]=1024 [fuzz_check]=32768 [fuzz_repair]=32768)
failed=0
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  # New inputs go to the scratch folder; the committed corpus is only read.
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -len_control=0 \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$work/$target" "fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1 &
  pids+=($!)
done
i=0
for target in "${targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "-- $target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') runs, no finding"
  else
    failed=1
    echo "-- $target FAILED:"
    grep -v -E '^#[0-9]+|^INFO:|^\s*$' "$work/$target.log" | head -120
  fi
  i=$((i + 1))
done

for reproducer in "$artifacts"/*; do
  [ -e "$reproducer" ] || continue
  echo "-- reproducer $reproducer ($(stat -c %s "$reproducer") bytes), base64:"
  base64 -w 76 "$reproducer"
done
exit "$failed"
