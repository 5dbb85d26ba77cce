#!/usr/bin/env bash
# Builds Tamsel and starts it. Until the window exists, that is the command-line tool's help.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target tamsel-batch
exec "$build/src/cli/tamsel-batch" --help
