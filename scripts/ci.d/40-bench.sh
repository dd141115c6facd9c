#!/usr/bin/env bash
# Keeps the benchmark building and running: its quick version only, which
# asserts nothing about speed. The full run is for people (see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base

cmake --preset bench
cmake --build --preset bench
build/bench/bench/mx_bench --quick
