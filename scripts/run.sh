#!/usr/bin/env bash
# Builds Tamsel and starts the desktop application; paths given here are added to its list.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_GUI=ON
cmake --build "$build" -j"$(nproc)" --target tamsel_app tamsel-batch
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting tamsel without a visible window (Ctrl-C ends it)." >&2
    export QT_QPA_PLATFORM=offscreen
fi
exec "$build/src/gui/tamsel" "$@"
