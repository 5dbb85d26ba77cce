#!/usr/bin/env bash
# The window as assistive technology reads it: on a real X server with a window manager and a
# session bus, the accessibility bus (at-spi2-core) is started and accessibility.py reads the live
# window over AT-SPI: every focusable object has a role and a name, every field and menu has a
# label relation, Tab from the first control visits every control and comes back to it, and the
# Menu key opens the list's context menu.
# Usage: accessibility.sh PATH/TO/tamsel
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb openbox xdotool convert dbus-daemon dbus-send /usr/bin/python3 "$launcher"; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "needs python3-pyatspi"; exit 1; }
work=$(mktemp -d)
cleanup() {
    for pid in ${tamsel:-} ${a11y:-} ${wm:-} ${bus:-} ${xvfb:-}; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$*"
    echo "--- tamsel:"
    cat "$work/tamsel.log" 2>/dev/null || true
    exit 1
}
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$work/config/tamsel" "$work/run" "$work/cache" "$work/data" "$work/photos"
chmod 700 "$work/run"
convert -size 320x240 "gradient:red-blue" "$work/photos/a.jpg"
convert -size 240x320 "gradient:green-yellow" "$work/photos/b.png"

# Prefix, suffix and a counter, so that the rename fields and their steppers are on; JPEG, so
# that the quality is.
cat >"$work/config/tamsel/org.tamsel.Tamsel-Pref.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>NumberType</key>
  <integer>1</integer>
  <key>NameType</key>
  <integer>2</integer>
  <key>ImageType</key>
  <integer>4</integer>
</dict>
</plist>
EOF

# A bus of this test's own, which starts nothing of the machine's.
cat >"$work/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

display=:$((200 + ($$ + 120) % 500))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
wait_for 100 test -e "/tmp/.X11-unix/X${display#:}" || fail "Xvfb did not start"
export DISPLAY=$display XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run \
    XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" \
    2>"$work/bus.log" &
bus=$!
wait_for 100 test -s "$work/bus.address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
# The accessibility bus and its registry, as a desktop session starts them for a screen reader.
"$launcher" --launch-immediately >"$work/a11y.log" 2>&1 &
a11y=$!
# The window asks for the accessibility bus at its start and waits for the answer: it is there
# first.
a11y_ready() {
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        2>/dev/null | grep -q 'unix:'
}
wait_for 150 a11y_ready || fail "the accessibility bus did not start"
openbox --sm-disable 2>/dev/null &
wm=$!

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" "$work/photos/a.jpg" "$work/photos/b.png" \
    2>"$work/tamsel.log" &
tamsel=$!
main=""
for _ in $(seq 300); do
    main=$(xdotool search --onlyvisible --pid "$tamsel" 2>/dev/null | head -n1 || true)
    [ -n "$main" ] && break
    kill -0 "$tamsel" 2>/dev/null || fail "the program ended"
    sleep 0.1
done
[ -n "$main" ] || fail "the window never appeared"
xdotool windowactivate --sync "$main" 2>/dev/null || true
timeout 60 /usr/bin/python3 "$here/accessibility.py" "$tamsel" "$main" || fail "the accessibility check failed"
