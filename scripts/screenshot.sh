#!/usr/bin/env bash
# Starts tamsel under a virtual X server with a few generated sample images in its list and saves
# a screenshot of the screen, with the rows' thumbnails and the preview of the selected rows:
# ./scripts/screenshot.sh [OUT.png] (default build/screenshot.png).
# SCREEN=WxH picks the screen (default 1366x768, a common laptop); WINDOW=WxH the window's size
# (default: the program's own choice); MAXIMIZED=1 has the window manager maximize it; LANG_ID=de
# starts it in German. With openbox installed the window gets a window manager's frame and
# placement.
# ./scripts/screenshot.sh --all writes the README's set into docs/screenshots: a 1100×720 window,
# and the window maximized on a 1366×768 and on a 1920×1080 screen, each in English and German.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ "${1:-}" = --all ]; then
    mkdir -p docs/screenshots
    for lang in en de; do
        LANG_ID=$lang SCREEN=1280x800 WINDOW=1100x720 "$0" "docs/screenshots/window-1100x720-$lang.png"
        LANG_ID=$lang SCREEN=1366x768 MAXIMIZED=1 "$0" "docs/screenshots/window-1366x768-$lang.png"
        LANG_ID=$lang SCREEN=1920x1080 MAXIMIZED=1 "$0" \
            "docs/screenshots/window-maximized-1920x1080-$lang.png"
    done
    exit 0
fi
out=${1:-$build/screenshot.png}
if [ ! -x "$build/src/gui/tamsel" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_BUILD_GUI=ON
    cmake --build "$build" -j"$(nproc)" --target tamsel_app
fi
work=$(mktemp -d)
trap 'kill "${app:-}" "${wm:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/config/tamsel" "$work/cache" "$work/Photos/Holiday"
for spec in sunset:1600x1200:orange beach:1200x1600:skyblue harbour:2048x1365:steelblue \
            market:1024x768:olive; do
    IFS=: read -r name size colour <<<"$spec"
    convert -size "$size" "gradient:$colour-white" "$work/Photos/Holiday/$name.jpg"
done
convert -size 800x600 plasma:fractal "$work/Photos/garden.png"
# A maximized window is the window manager's to make: openbox maximizes Tamsel's window.
cat >"$work/rc.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application name="tamsel">
      <maximized>$([ -n "${MAXIMIZED:-}" ] && echo yes || echo no)</maximized>
    </application>
  </applications>
</openbox_config>
EOF

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 "${SCREEN:-1366x768}x24" -nolisten tcp &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
if command -v openbox >/dev/null; then
    DISPLAY=$display openbox --config-file "$work/rc.xml" &
    wm=$!
    sleep 1
fi
locale=C.UTF-8
[ "${LANG_ID:-en}" = de ] && locale=de_DE.UTF-8
# The thumbnails go to a cache of the screenshot's own.
DISPLAY=$display XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb \
    LC_ALL=$locale LANG=$locale LANGUAGE="${LANG_ID:-en}" "$build/src/gui/tamsel" "$work/Photos" &
app=$!
if [ -n "${WINDOW:-}" ]; then
    for _ in $(seq 100); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    DISPLAY=$display xdotool windowsize "$window" "${WINDOW%x*}" "${WINDOW#*x}"
fi
sleep 5  # the window maps, the list fills with thumbnails and the preview of the first row
DISPLAY=$display xwd -root -silent | convert xwd:- "$out"
echo "Saved $out"
