#!/usr/bin/env bash
# The window in a desktop session as a user has one: an X server with a window manager, a D-Bus
# session bus, a notification daemon (dunst) and a file manager that answers on the bus (thunar).
#   1. `tamsel a.jpg`, then `tamsel b.jpg`: the second start hands its file to the open window and
#      ends at once; there is still one window, and it lists both files (a run converts both).
#   2. Convert All writes both outputs, and the notification daemon receives the completion.
#   3. Show in File Manager opens the folder of the selected file in the file manager, and the
#      window goes on running; a start from there brings the window forward.
#   4. Ctrl+Q ends the program and leaves no worker behind.
# Usage: session.sh PATH/TO/tamsel
set -euo pipefail
app=$1
for tool in Xvfb openbox xdotool convert identify dbus-daemon dbus-send dunst dunstctl thunar \
    setsid pgrep md5sum base64; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
work=$(mktemp -d)
# The program and everything it starts run in sessions of their own, so that what they leave
# behind is found (and ended) by session, without touching anything else on the machine.
sessions=()
cleanup() {
    local pid
    for sid in "${sessions[@]}"; do
        for pid in $(pgrep -s "$sid" 2>/dev/null || true); do kill "$pid" 2>/dev/null || true; done
    done
    # The clients end before the bus and the X server they talk to; the notification daemon, if
    # the bus started it, is found through the bus.
    if [ -z "${dunst:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        dunst=$(daemon_pid 2>/dev/null || true)
    fi
    for pid in ${thunar:-} ${dunst:-}; do kill "$pid" 2>/dev/null || true; done
    for _ in $(seq 30); do
        kill -0 ${thunar:-} ${dunst:-} 2>/dev/null || break
        sleep 0.1
    done
    for pid in ${wm:-} ${bus:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$*"
    echo "--- windows (the active one first):"
    xdotool getactivewindow getwindowname 2>/dev/null || true
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
    done
    echo "--- tamsel:"
    cat "$work"/tamsel*.log 2>/dev/null || true
    exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$work/config/tamsel" "$work/run" "$work/cache" "$work/data" "$work/services" \
    "$work/photos/first" "$work/photos/second" "$work/out"
chmod 700 "$work/run"
a=$work/photos/first/a.jpg
b=$work/photos/second/b.jpg
convert -size 320x240 "gradient:red-blue" "$a"
convert -size 240x320 "gradient:green-yellow" "$b"

# The destination is remembered and used without asking: no folder dialog comes with a run.
reference=$(printf 'TMSLFREF\001%s' "$work/out" | base64 -w0)
cat >"$work/config/tamsel/org.tamsel.Tamsel-Pref.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>UseAsDestinationFolder</key>
  <true/>
  <key>DestinationURL</key>
  <data>$reference</data>
</dict>
</plist>
EOF

# A bus of this test's own: it starts on demand only the services this test lists for it, none of
# the machine's.
cat >"$work/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

display=:$((200 + ($$ + 250) % 500))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
wait_for 100 test -e "/tmp/.X11-unix/X${display#:}" || fail "Xvfb did not start"
export DISPLAY=$display XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run \
    XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
    NO_AT_BRIDGE=1
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" \
    2>"$work/bus.log" &
bus=$!
wait_for 100 test -s "$work/bus.address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS

daemon_pid() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.Notifications |
        awk '{print $2}'
}
has_owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
openbox --sm-disable 2>/dev/null &
wm=$!
# The notification daemon is started by the bus when the first notification comes, as most
# desktops have it.
printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%s\n' "$(command -v dunst)" \
    >"$work/services/notifications.service"
thunar --daemon >"$work/thunar.log" 2>&1 &
thunar=$!
wait_for 150 has_owner org.freedesktop.FileManager1 || fail "thunar did not take its bus name"

# Starts the program in a session of its own; its pid (= the session's id) goes to $started.
launch() {
    local log=$1
    shift
    setsid "$app" "$@" 2>>"$log" &
    started=$!
    sessions+=("$started")
}
tamsel_windows() { xdotool search --onlyvisible --classname '^tamsel$' 2>/dev/null || true; }
# The freedesktop thumbnail cache's entry for a file, which the window writes once it lists the file.
cache_entry() {
    local sum
    sum=$(printf 'file://%s' "$1" | md5sum | cut -d' ' -f1)
    echo "$work/cache/thumbnails/normal/$sum.png"
}
listed() { test -s "$(cache_entry "$1")"; }

# 1. One window, whatever the number of starts.
launch "$work/tamsel1.log" "$a"
tamsel=$started
main=""
for _ in $(seq 150); do
    main=$(xdotool search --onlyvisible --pid "$tamsel" 2>/dev/null | head -n1 || true)
    [ -n "$main" ] && break
    kill -0 "$tamsel" 2>/dev/null || fail "the first start ended"
    sleep 0.1
done
[ -n "$main" ] || fail "the window never appeared"
wait_for 300 listed "$a" || fail "the window never listed a.jpg (no thumbnail in the shared cache)"
uri=$(identify -format '%[Thumb::URI]' "$(cache_entry "$a")")
[ "$uri" = "file://$a" ] || fail "the thumbnail of a.jpg names $uri"

handed=$(date +%s%N)
launch "$work/tamsel2.log" "$b"
second=$started
# A hang guard, not a speed check: the hand-over waits for nothing but the running window.
wait_for 300 eval '! kill -0 "$second" 2>/dev/null' || fail "the second start did not end"
handed=$((($(date +%s%N) - handed) / 1000000))
status=0
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with status $status"
# Its helper processes end with it (the fork server is killed when it ends, not at once).
second_gone() { [ -z "$(pgrep -s "$second" || true)" ]; }
wait_for 50 second_gone || fail "the second start left processes: $(ps -o pid,comm -s "$second")"
wait_for 300 listed "$b" || fail "the window never listed b.jpg (no thumbnail in the shared cache)"
kill -0 "$tamsel" 2>/dev/null || fail "the first window ended"
windows=$(tamsel_windows | wc -l)
[ "$windows" -eq 1 ] || fail "$windows Tamsel windows after the second start"

# 2. A run of the whole list: both outputs, then a notification.
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.3
xdotool key --clearmodifiers ctrl+shift+r
outputs() { find "$work/out" -maxdepth 1 -type f ! -name '.*' | sort; }
two_outputs() { [ "$(outputs | wc -l)" -eq 2 ]; }
wait_for 600 two_outputs || fail "Convert All wrote $(outputs | wc -l) output(s), not 2: $(outputs)"
sizes=$(for f in $(outputs); do identify -format '%m %wx%h\n' "$f"; done | sort)
[ "$sizes" = "$(printf 'JPEG 240x320\nJPEG 320x240')" ] || fail "the outputs are: $sizes"

# dunstctl asks the daemon by its bus name, which would start it: nothing is asked before the
# program's notification has started it.
notified() {
    has_owner org.freedesktop.Notifications || return 1
    [ "$(dunstctl count displayed 2>/dev/null || echo 0)" -gt 0 ] ||
        [ "$(dunstctl count history 2>/dev/null || echo 0)" -gt 0 ]
}
wait_for 200 notified || fail "no notification reached the notification daemon after the run"
dunst=$(daemon_pid)
dunstctl close-all
sleep 0.3
history=$(dunstctl history)
grep -q '"data" : "Conversion completed"' <<<"$history" ||
    fail "the notification daemon got no \"Conversion completed\": $history"
grep -q '"data" : "Tamsel"' <<<"$history" || fail "the notification names no Tamsel: $history"

# The alert at the end of the run is dismissed with Escape, which opens nothing.
active() { [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$main" ]; }
other_active() {
    local window
    window=$(xdotool getactivewindow 2>/dev/null || true)
    [ -n "$window" ] && [ "$window" != "$main" ]
}
wait_for 100 other_active || fail "no alert came at the end of the run"
sleep 0.3
xdotool key --clearmodifiers Escape
wait_for 50 active || fail "the window did not come back after Escape on the run's alert"
titled() { xdotool search --onlyvisible --name "^$1 - Thunar\$" 2>/dev/null | head -n1 | grep -q .; }
sleep 1
titled out && fail "Escape on the run's alert opened the destination in the file manager"

# 3. Show in File Manager (Edit menu) on the selected row: b.jpg, the one added last.
folder_window() { titled second; }
folder_window && fail "a file manager window showed the folder before it was asked to"
xdotool key --clearmodifiers alt+e
sleep 0.4
xdotool key m
wait_for 150 folder_window || {
    fail "Show in File Manager opened no file manager window on the folder of b.jpg"
}
titled out && fail "the destination was opened in the file manager, not asked for"
kill -0 "$tamsel" 2>/dev/null || fail "the program ended after Show in File Manager"
windows=$(tamsel_windows | wc -l)
[ "$windows" -eq 1 ] || fail "$windows Tamsel windows after Show in File Manager"

# A start from elsewhere while the file manager has the keyboard brings the window forward with
# the file it was given.
c=$work/photos/second/c.jpg
convert -size 100x80 "gradient:white-black" "$c"
wait_for 50 other_active || fail "the file manager's window did not take the keyboard"
launch "$work/tamsel3.log" "$c"
wait_for 300 listed "$c" || fail "the window never listed c.jpg, handed over from the file manager"
wait_for 50 active || fail "the window did not come forward for the file handed over to it"
windows=$(tamsel_windows | wc -l)
[ "$windows" -eq 1 ] || fail "$windows Tamsel windows after the third start"

# 4. Ctrl+Q in the window ends the program and every worker it started.
# What runs in its session now (the fork server, workers it keeps) must end with it.
workers=$(ps -o comm= -s "$tamsel" | grep '^tamsel-' | sort | tr '\n' ' ' || true)
[ -n "$workers" ] || fail "no helper process of the program found to watch at the end"
sleep 0.3
xdotool key --clearmodifiers ctrl+q
wait_for 150 eval '! kill -0 "$tamsel" 2>/dev/null' || fail "Ctrl+Q did not end the program"
wait "$tamsel" || true
gone() { [ -z "$(pgrep -s "$tamsel" || true)" ]; }
wait_for 50 gone || fail "processes were left after Ctrl+Q: $(ps -o pid,comm -s "$tamsel")"
echo "one window for two starts (the second ended after about $handed ms), both files converted,"
echo "notified, shown in the file manager, brought forward by a start from there;"
echo "Ctrl+Q ended the program and its helpers ($workers)"
