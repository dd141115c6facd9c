#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the suite, the same
# suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the extra
# steps in scripts/ci.d (cross-builds, fuzzers, benchmarks' smoke run).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_deps base

jobs=$(nproc)
rm -rf build/test build/asan

# The configurations are the presets of CMakePresets.json, build/<preset>.
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  bash "$step"
done
echo "all tests passed"
