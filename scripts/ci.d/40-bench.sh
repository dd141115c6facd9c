#!/usr/bin/env bash
# Keeps the benchmark building and running: its quick version only, which
# asserts nothing about speed. The full run is for people (see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMX_BENCH=ON -DMX_TESTS=OFF -DMX_WERROR=ON
cmake --build build/bench --target mx_bench
build/bench/bench/mx_bench --quick
