#!/usr/bin/env bash
# Starts tamsel under a virtual X server with a few generated sample images in its list and saves
# a screenshot of the screen, with the rows' thumbnails and the preview of the selected rows:
# ./scripts/screenshot.sh [OUT.png] (default build/screenshot.png).
# SCREEN=WxH picks the screen (default 1366x768, a common laptop); with openbox installed the
# window gets a window manager's frame and placement.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/screenshot.png}
if [ ! -x "$build/src/gui/tamsel" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_BUILD_GUI=ON
    cmake --build "$build" -j"$(nproc)" --target tamsel_app
fi
work=$(mktemp -d)
trap 'kill "${app:-}" "${wm:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/cache" "$work/Photos/Holiday"
for spec in sunset:1600x1200:orange beach:1200x1600:skyblue harbour:2048x1365:steelblue \
            market:1024x768:olive; do
    IFS=: read -r name size colour <<<"$spec"
    convert -size "$size" "gradient:$colour-white" "$work/Photos/Holiday/$name.jpg"
done
convert -size 800x600 plasma:fractal "$work/Photos/garden.png"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 "${SCREEN:-1366x768}x24" -nolisten tcp &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
if command -v openbox >/dev/null; then
    DISPLAY=$display openbox &
    wm=$!
    sleep 1
fi
# The thumbnails go to a cache of the screenshot's own.
DISPLAY=$display XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb \
    "$build/src/gui/tamsel" "$work/Photos" &
app=$!
sleep 5  # the window maps, the list fills with thumbnails and the preview of the first row
DISPLAY=$display xwd -root -silent | convert xwd:- "$out"
echo "Saved $out"
