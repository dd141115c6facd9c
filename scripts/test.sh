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

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMX_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMX_SANITIZE=ON -DMX_WERROR=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  bash "$step"
done
echo "all tests passed"
