#!/bin/bash
# Hears the window over UDP as a blind user does, through the screen-reader
# harness: Datagram per line ticked and unticked by its access key in the
# view's menu, and the item's state read; a flood from a device on
# 127.0.0.1 while the program is stopped, so that the system drops most of
# it: the arrival and the drop are said unasked and the status bar reads
# the count; the session log reads a datagram's row with its sender whole;
# a close sent to the client leader ends the program. Each step waits on
# what the transcript must hold, with a deadline; then checks it.
#
#   tests/hear_datagrams.sh SCREEN_READER PROGRAM TRANSCRIPT
set -u
if [ "${1:-}" = --drive ]; then
    program=$2 work=$3 heard=$4
    # Waits until the transcript holds PATTERN, at most SECONDS.
    waitfor() {
        local end=$(($(date +%s) + ${2:-15}))
        while [ "$(date +%s)" -lt $end ]; do
            grep -qiE -- "$1" "$heard" && return 0
            sleep 0.2
        done
        echo "not heard in time: $1" >> "$work/log"
        return 1
    }
    # The device: learns the window's port from its first datagram, answers
    # two, floods when asked, then sends three more, which bring the count
    # of those dropped.
    /usr/bin/python3 -u -c '
import os, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
d, peer = s.recvfrom(70000)
s.sendto(b"first datagram\r\n", peer); s.sendto(b"second", peer)
def wait(name):
    while not os.path.exists(sys.argv[1] + "/" + name): time.sleep(0.02)
wait("flood")
for i in range(60000):
    try: s.sendto(b"%05d " % i + b"x" * 1394, peer)
    except OSError: pass
open(sys.argv[1] + "/flooded", "w").close()
wait("more")
for i in range(3): s.sendto(b"after the flood %d\r\n" % i, peer)
time.sleep(600)' "$work" > "$work/port" &
    peer=$!
    while [ ! -s "$work/port" ]; do sleep 0.05; done
    (cd "$work" && exec "$program" --no-history --udp 127.0.0.1 "$(head -1 "$work/port")") & app=$!
    waitfor 'IP adresa' 30; sleep 1
    xdotool key alt+c; waitfor 'LAN Write'
    xdotool key alt+w; waitfor 'second'
    xdotool key shift+F6; waitfor 'Received DATA text'; sleep 1
    # Datagram per line by its access key, its state in the menu, and off.
    xdotool key Menu; waitfor 'menu'; sleep 1
    xdotool key g; waitfor 'a row for each datagram'
    xdotool key Menu; sleep 1.5
    for _ in $(seq 12); do
        xdotool key Up
        waitfor 'gram per line check box' 1 2>/dev/null && break
    done
    xdotool key Escape; sleep 1.5
    xdotool key Menu; sleep 1.5; xdotool key g; waitfor 'datagrams as the bytes came'
    # The flood, while the program is stopped.
    kill -STOP $app
    touch "$work/flood"
    while [ ! -e "$work/flooded" ]; do sleep 0.1; done
    kill -CONT $app
    waitfor 'received [0-9.]+ MiB' 30; sleep 1
    touch "$work/more"; waitfor 'after the flood'; sleep 2
    xdotool keydown Insert key KP_Enter key KP_Enter keyup Insert; waitfor 'status ?bar'; sleep 3
    # The session log: after the connection's row, the window's own
    # datagram, then the device's.
    xdotool key ctrl+l; waitfor 'Session log frame'; sleep 2
    xdotool key Down; waitfor 'Connected from'
    xdotool key Down; waitfor 'sent to 127\.0\.0\.1'
    xdotool key Down; waitfor 'received from 127\.0\.0\.1'
    xdotool key Escape; sleep 2
    # A close sent to the client leader, as a script that found the window
    # by the application's accessible name sends it.
    /usr/bin/python3 -c '
import sys
from Xlib import display, X, protocol
d = display.Display(); root = d.screen().root
pid, leader_of = d.intern_atom("_NET_WM_PID"), d.intern_atom("WM_CLIENT_LEADER")
def windows(w):
    yield w
    for c in w.query_tree().children: yield from windows(c)
for w in windows(root):
    p = w.get_full_property(pid, X.AnyPropertyType)
    l = w.get_full_property(leader_of, X.AnyPropertyType)
    if p and p.value[0] == int(sys.argv[1]) and l:
        leader = d.create_resource_object("window", l.value[0])
        leader.send_event(protocol.event.ClientMessage(window=leader, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0])), event_mask=0)
        d.flush(); sys.exit(0)
sys.exit(1)' $app || echo "no client leader found" >> "$work/log"
    for _ in $(seq 150); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
    if kill -0 $app 2>/dev/null; then echo "still running after the close" >> "$work/log"; kill $app; fi
    wait $app; echo "exit status $?" >> "$work/log"
    kill $peer 2>/dev/null
    exit 0
fi

reader=$1 program=$(readlink -f "$2") transcript=$3
work=$(mktemp -d /tmp/hear.XXXXXX)
trap 'rm -rf "$work"' EXIT
: > "$work/log"
"$reader" "$transcript" "$0" --drive "$program" "$work" "$(readlink -f "$transcript")" || exit 2
cut -f2- "$transcript"
cat "$work/log"
heard=$(cut -f2- "$transcript" | tr '\n' ' ')
missing=0
check() {
    if grep -qiE -- "$2" <<< "$heard"; then echo "heard: $1"; else echo "NOT HEARD: $1"; missing=1; fi
}
check "Datagram per line on, by its access key" 'a row for each datagram'
check "its item's state"                        'Datagram per line check box checked'
check "and off again"                           'datagrams as the bytes came'
check "the flood's arrival"                     'received [0-9.]+ MiB'
check "the drop, unasked"                       'dropped [0-9,]+ datagrams'
check "the count on the status bar"             'Datagrams the system dropped: [0-9,]+'
check "the log's receiver, whole"               'sent to 127\.0\.0\.1:[0-9]+'
check "the log's sender, whole"                 'received from 127\.0\.0\.1:[0-9]+'
grep -q '^exit status 0$' "$work/log" || { echo "NOT ENDED: the close sent to the client leader"; missing=1; }
exit $missing
