#!/usr/bin/env bash
# The keyboard after quick adds, on a real X server with a window manager: files are added through
# the Add dialog with the keyboard alone (Ctrl+O, type the path, Return) several times in a row, and
# then Ctrl+Q must end the program. If the window lost the keyboard after any add, the next
# shortcut goes nowhere and the program never quits.
# Usage: keyboard_after_add.sh PATH/TO/tamsel
set -euo pipefail
app=$1
for tool in Xvfb openbox xdotool convert; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
work=$(mktemp -d)
cleanup() {
    for pid in ${tamsel:-} ${wm:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config" "$work/run" "$work/cache" "$work/photos"
chmod 700 "$work/run"
rounds=6
for i in $(seq "$rounds"); do
    convert -size 64x48 "gradient:red-blue" "$work/photos/photo$i.jpg"
done

display=:$((200 + $$ % 500))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run \
    XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
openbox --sm-disable 2>/dev/null &
wm=$!
sleep 1
"$app" 2>"$work/tamsel.log" &
tamsel=$!

# The window is mapped and active.
main=""
for _ in $(seq 100); do
    main=$(xdotool search --onlyvisible --pid "$tamsel" 2>/dev/null | head -n1 || true)
    [ -n "$main" ] && break
    sleep 0.1
done
[ -n "$main" ] || { echo "the window never appeared"; cat "$work/tamsel.log"; exit 1; }
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.5

# Waits until the active window is (or is not) the main window.
wait_active() {
    local want=$1 active
    for _ in $(seq 100); do
        active=$(xdotool getactivewindow 2>/dev/null || true)
        if [ "$want" = main ] && [ "$active" = "$main" ]; then return 0; fi
        if [ "$want" = other ] && [ -n "$active" ] && [ "$active" != "$main" ]; then return 0; fi
        sleep 0.05
    done
    return 1
}

for i in $(seq "$rounds"); do
    xdotool key --clearmodifiers ctrl+o
    if ! wait_active other; then
        echo "round $i: Ctrl+O opened no dialog: the window had lost the keyboard"
        exit 1
    fi
    sleep 0.3
    xdotool type --delay 5 "$work/photos/photo$i.jpg"
    xdotool key Return
    if ! wait_active main; then
        echo "round $i: the dialog did not give the window back"
        exit 1
    fi
    sleep 0.4
done

xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do
    kill -0 "$tamsel" 2>/dev/null || { echo "quit by the keyboard after $rounds adds"; exit 0; }
    sleep 0.05
done
echo "Ctrl+Q after $rounds adds did not end the program: the window had lost the keyboard"
exit 1
