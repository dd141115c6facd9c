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
