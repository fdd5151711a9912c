#!/bin/bash
# A message box opened from a text box's context menu, driven from outside
# with real key presses on a private X display: type text with an escape
# that does not exist, open the menu with the Menu key, choose "Write with
# escapes" by its underlined letter. The refusal box must appear and stay until it is
# closed, and then be gone, with the program still running.
#
#   tests/menu_box.sh PROGRAM
set -u
program=$(readlink -f "$1")
work=$(mktemp -d /tmp/menu-box.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Waits up to 60 s for a command to succeed: a busy machine may take long to
# start a program, and a hang is what the deadline is for.
until_true() {
    for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
    return 1
}

# Xvfb picks a free display itself and names it once it accepts clients: a
# number guessed here could be taken by a test starting beside this one,
# whose server this test would then drive.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
until_true grep -q '^[0-9]\+$' "$work/display" || fail "no X display"
export DISPLAY=:$(cat "$work/display") XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb
chmod 700 "$work"

# The device: 127.0.0.1 at a port the system picks; records what it gets.
python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
with open(sys.argv[1] + ".tmp", "w") as f: f.write(str(s.getsockname()[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
c, _ = s.accept()
open(sys.argv[1] + ".accepted", "w").close()
with open(sys.argv[2], "wb") as out:
    while True:
        data = c.recv(65536)
        if not data: break
        out.write(data); out.flush()' "$work/port" "$work/received" & pids+=($!)
until_true test -s "$work/port" || fail "the device did not start"

"$program" 127.0.0.1 "$(cat "$work/port")" >"$work/log" 2>&1 & app=$!; pids+=($app)
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
shown() { [ -n "$(window "$1")" ]; }
gone() { [ -z "$(window "$1")" ]; }
until_true shown 'SOCKET Connection' || fail "the window did not open"
main=$(window 'SOCKET Connection')
xdotool windowfocus --sync "$main"
xdotool key alt+c
until_true test -e "$work/port.accepted" || fail "the window did not connect"
# Into the text box (88,80 121x21 in the window), its text replaced.
xdotool mousemove --window "$main" 148 90 click 1
xdotool key ctrl+a
xdotool type '01\q'
visible() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }
before=$(visible)
xdotool key Menu
menu_open() { [ -n "$(comm -13 <(echo "$before") <(visible))" ]; }
until_true menu_open || fail "the menu did not open"
# E is the item's underlined letter; no other item of the menu has it.
xdotool key e
until_true shown 'Test Socket Quenmill' || fail "no box appeared"
box=$(window 'Test Socket Quenmill')
# A box that closes by itself does so within a fraction of a second.
for _ in $(seq 30); do
    sleep 0.1
    xdotool search --onlyvisible --name '^Test Socket Quenmill$' 2>/dev/null | grep -qx "$box" \
        || fail "the box closed by itself"
done
xdotool windowfocus --sync "$box" key Return
until_true gone 'Test Socket Quenmill' || fail "the box did not close on Return"
kill -0 $app 2>/dev/null || fail "the program ended"
[ ! -s "$work/received" ] || fail "bytes were sent: $(od -c "$work/received" | head -3)"
echo "the box stayed until it was closed"
