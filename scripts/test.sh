#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Extra arguments go to cmake's configure step
# (for example -DQUARN_SANITIZE=address); BUILD_DIR chooses the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
# A test with no time limit of its own gets one, so that a hang fails the run (in CI too)
# instead of holding it for ever.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
