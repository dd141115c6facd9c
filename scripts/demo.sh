#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_deps base
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DMX_TESTS=OFF
cmake --build build/demo
