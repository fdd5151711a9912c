#!/bin/bash
# Hears the window as a blind user does, through the screen-reader harness:
# Tab through every control, connect to a local peer with Alt+C, let the
# status be spoken, ask for the window title and the status bar. Then checks
# that the transcript holds what each step must say.
#
#   tests/hear.sh SCREEN_READER PROGRAM TRANSCRIPT
set -u
if [ "${1:-}" = --drive ]; then
    program=$2 work=$3
    # The peer: 127.0.0.1 at a port the system picks; greets, then stays.
    python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
c, _ = s.accept(); c.sendall(b"Hello from the peer\r\n"); time.sleep(60)' > "$work/port" &
    peer=$!
    "$program" & app=$!
    sleep 4
    for _ in $(seq 9); do xdotool key Tab; sleep 1.5; done   # round to the address again
    xdotool key Tab; sleep 1.5
    xdotool key ctrl+a; xdotool type --delay 50 "$(cat "$work/port")"; sleep 1.5
    xdotool key KP_Enter; sleep 2               # where am I: the line at the caret, whole
    xdotool key alt+c; sleep 4                  # connect; the status changes are spoken
    xdotool keydown Insert key KP_Enter keyup Insert; sleep 2
    xdotool keydown Insert key KP_Enter key KP_Enter keyup Insert; sleep 3
    kill $app $peer 2>/dev/null
    exit 0
fi

reader=$1 program=$(readlink -f "$2") transcript=$3
work=$(mktemp -d /tmp/hear.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$reader" "$transcript" "$0" --drive "$program" "$work" || exit 2
cut -f2 "$transcript"
heard=$(cut -f2 "$transcript" | tr '\n' ' ')
missing=0
check() {
    if grep -qiE -- "$2" <<< "$heard"; then echo "heard: $1"; else echo "NOT HEARD: $1"; missing=1; fi
}
check "the window title"             'SOCKET Connection'
check "the address box by its label" 'IP adresa.*127\.0\.0\.1'
check "the port box by its label"    'Port.*[0-9]{5}'
check "the received-data view"       'Received DATA'
check "the view's line, whole"       'Received DATA text\. Prijate udaje\.'
check "the hint of the text box"     'Text odosielany pomocou SOCKETu'
check "Test with its last character" '(^|[[:space:]])Test([[:space:]]|$)'
check "the port typed, read back whole" "Port.*text.*$(cat "$work/port")"
check "the status after Alt+C"       'Connected|LAN Write'
check "the status bar on request"    'status ?bar\. (LAN Write|Connected)'
exit $missing
