#!/bin/bash
# Hears the window as a blind user does, through the screen-reader harness:
# Tab through every control, connect to a local peer with Alt+C, let the
# status be spoken, ask for the window title and the status bar; then, with
# the focus on Connect, the peer sends an alarm that must be spoken unasked;
# Send File pressed with Space keeps the focus and says what it sent; hex
# view is switched on and off by Ctrl+H and where-am-I tells the view's
# state; the menus are walked with the arrows; a file is chosen in the file
# dialog, after which the focus is back on Nalistuj; all the while a capture
# runs, which the status bar and the view's menu tell. Write and a command on
# F1 say what they sent; the Connection submenu says that Right opens it and
# Listen its new state; the session log reads a row whole, tells a selection
# and its title, and Escape closes it; Repeat write reads its combo box's
# value, its progress and its end; with the focus Tabbed into the view, what
# arrives is spoken once; the device goes away with Reconnect
# ticked, and each try is one line with its reason. Then checks that the
# transcript holds what each step must say.
#
#   tests/hear.sh SCREEN_READER PROGRAM TRANSCRIPT
set -u
if [ "${1:-}" = --drive ]; then
    program=$2 work=$3
    now() { date +%s.%N; }
    # The peer: 127.0.0.1 at a port the system picks; greets, sends an alarm
    # when asked to, and reads whatever comes.
    python3 -c '
import os, socket, sys, threading, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
c, _ = s.accept(); c.sendall(b"Hello from the peer\r\n")
threading.Thread(target=lambda: [None for _ in iter(lambda: c.recv(65536), b"")], daemon=True).start()
while not os.path.exists(sys.argv[1]): time.sleep(0.02)
c.sendall(b"ALARM 1\r\n")
while not os.path.exists(sys.argv[1] + "2"): time.sleep(0.02)
c.sendall(b"ALARM 2\r\n"); time.sleep(600)' "$work/alarm" > "$work/port" &
    peer=$!
    # The file Send File sends by default, in the folder the program starts in.
    printf 'hello from a file' > "$work/blocek.txt"
    printf 'chosen' > "$work/hello.txt"
    printf 'F1: Identify = *IDN?\\n\n' > "$work/commands.txt"
    # A capture runs from the start, as --capture starts it.
    (cd "$work" && exec "$program" --capture heard.pcapng --commands commands.txt) & app=$!
    sleep 4
    for _ in $(seq 9); do xdotool key Tab; sleep 1.5; done   # round to the address again
    xdotool key Tab; sleep 1.5
    xdotool key ctrl+a; xdotool type --delay 50 "$(cat "$work/port")"; sleep 1.5
    xdotool key KP_Enter; sleep 2               # where am I: the line at the caret, whole
    xdotool key alt+c; sleep 4                  # connect; the status changes are spoken
    xdotool keydown Insert key KP_Enter keyup Insert; sleep 2
    xdotool keydown Insert key KP_Enter key KP_Enter keyup Insert; sleep 3
    # The focus on Connect; the device raises an alarm a moment later.
    xdotool key Tab; now > "$work/focus-time"; sleep 2
    now > "$work/alarm-time"; touch "$work/alarm"; sleep 4
    # F6 to the address box, to the send box, Tab to Send File, Space.
    xdotool key F6; sleep 1.5
    xdotool key F6; sleep 1.5
    for _ in 1 2 3; do xdotool key Tab; sleep 1.5; done
    xdotool key space; sleep 3
    xdotool key KP_Enter; sleep 2               # where am I: still on Send File
    # Shift+F6 to the view; hex view on and off; where am I.
    xdotool key shift+F6; sleep 2
    xdotool key ctrl+h; sleep 2
    xdotool key ctrl+h; sleep 2
    xdotool key KP_Enter; sleep 2
    # The view's menu, walked upwards from its last items, then closed.
    xdotool key Menu; sleep 2
    for _ in 1 2 3 4 5 6 7; do xdotool key Up; sleep 1.5; done
    xdotool key Escape; sleep 1.5
    # The send box's menu: its commands carry their shortcuts.
    xdotool key shift+F6; sleep 2
    xdotool key Menu; sleep 2
    for _ in 1 2 3 4 5 6 7 8 9; do xdotool key Up; sleep 1.2; done
    xdotool key Escape; sleep 1.5
    # Nalistuj: a file chosen in the dialog by its name. From the send box,
    # F6 to the view, then Tab past the send box, Clear, ESC and Send File.
    xdotool key F6; sleep 1.5
    for _ in 1 2 3 4 5; do xdotool key Tab; sleep 1.5; done
    xdotool key space; sleep 3
    xdotool type --delay 80 "hello.txt"; sleep 1.5
    xdotool key KP_Enter; sleep 2               # where am I in the dialog's name box
    xdotool key Return; sleep 3
    xdotool key KP_Enter; sleep 2               # where am I: back on Nalistuj
    # Sends confirmed: Write, and the command on F1.
    xdotool key alt+w; sleep 2
    xdotool key F1; sleep 2
    # The Connection submenu: how it opens, and a check item's new state.
    xdotool key F6; sleep 1.5
    xdotool key Menu; sleep 1.5
    xdotool key Up; sleep 1.5
    xdotool key Right; sleep 1.5
    xdotool key Return; sleep 2
    xdotool key Menu; sleep 1.5; xdotool key Up; sleep 1; xdotool key Right; sleep 1
    xdotool key Return; sleep 2
    # The session log: a row read whole, a selection told, its title, Escape.
    xdotool key ctrl+l; sleep 3
    xdotool key Down; sleep 2
    xdotool key shift+Down; sleep 2
    xdotool keydown Insert key KP_Enter keyup Insert; sleep 2
    xdotool key Escape; sleep 2
    xdotool key KP_Enter; sleep 2               # where am I: the address box again
    # Repeat write from the send box's menu: the combo box's value, six
    # sends 1.3 s apart, its progress once and its end; Escape closes it.
    xdotool key F6; sleep 1.5
    xdotool key Menu; sleep 1.5
    xdotool key w; sleep 3
    xdotool key alt+w; sleep 2                  # the combo box and its value
    xdotool key alt+i; sleep 1; xdotool key ctrl+a; xdotool type 1300; sleep 1
    xdotool key alt+c; sleep 1; xdotool key ctrl+a; xdotool type 6; sleep 1
    xdotool key alt+s; sleep 10
    xdotool key Escape; sleep 2
    xdotool key KP_Enter; sleep 2               # where am I: the send box again
    # Tab into the view; the device sends: heard once.
    xdotool key shift+Tab; sleep 2
    touch "$work/alarm2"; sleep 4
    # Reconnect ticked, then the device goes away: one line per try.
    xdotool key F6; sleep 1.5
    xdotool key Menu; sleep 1.5; xdotool key Up; sleep 1; xdotool key Right; sleep 1
    xdotool key Down; sleep 1; xdotool key Return; sleep 2
    kill $peer 2>/dev/null; sleep 9
    kill $app 2>/dev/null
    exit 0
fi

reader=$1 program=$(readlink -f "$2") transcript=$3
work=$(mktemp -d /tmp/hear.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$reader" "$transcript" "$0" --drive "$program" "$work" || exit 2
cut -f2- "$transcript"
heard=$(cut -f2- "$transcript" | tr '\n' ' ')
missing=0
check() {
    if grep -qiE -- "$2" <<< "$heard"; then echo "heard: $1"; else echo "NOT HEARD: $1"; missing=1; fi
}
check "the window title"             'SOCKET Connection'
check "the address box by its label" 'IP adresa.*127\.0\.0\.1'
check "the port box by its label"    'Port.*[0-9]{5}'
check "the received-data view"       'Received DATA'
check "the view's line, whole"       'Received DATA text\. Prijate udaje\.'
check "the send box by its name"     'Text odosielany pomocou SOCKETu'
check "Test with its last character" '(^|[[:space:]])Test([[:space:]]|$)'
check "the port typed, read back whole" "Port.*text.*$(cat "$work/port")"
check "Connected, after Alt+C"       '(^|[[:space:]])Connected'
check "LAN Write, after Connected"   'Connected.*LAN Write'
check "the status bar on request"    'status ?bar\. (LAN Write|Connected)'
check "the alarm, unasked"           'ALARM 1'
check "the end of Send File"         'sent 17 bytes from blocek\.txt'
check "Send File kept the focus"     'sent 17 bytes from blocek\.txt.*Send File'
check "hex view on, by Ctrl+H"       'hex view on'
check "hex view off, by Ctrl+H"      'hex view off'
check "a menu opening"               'notification menu'
check "a shortcut with its item"     'Hex view[[:space:]]+Ctrl\+H'
check "the session log's item"      'Session log( dot dot dot|\.\.\.)[[:space:]]+Ctrl\+L'
check "a check item not checked"     'Keep received data in order check box not checked'
check "the capture's item, ticked"   'Capture to file( dot dot dot|\.\.\.) +check box checked'
check "the capture on the status bar" 'Capturing to heard\.pcapng'
check "the send box's items' shortcuts" 'Write with escapes[[:space:]]+Alt\+Return'
check "the chosen file"              'chose hello\.txt'
check "the focus back after the dialog" 'chose hello\.txt.*Nalistuj push button'
check "Write confirmed"              'sent [0-9]+ bytes'
check "F1's command confirmed"       'sent Identify'
check "a submenu says Right opens it" 'Connection[[:space:]]+submenu, Right opens'
check "a check item's new state"     'Listen for the device on'
check "and off again"                'Listen for the device off'
check "the log's title, once"        'Session log frame'
check "a log row, whole"             'table cell.*received|received.*ALARM 1'
check "the log's selection"          '2 rows selected'
check "the log by the title command" 'Session log'
check "the main window after the log" 'Session log.*IP adresa'
check "the Write as combo's value"   'Write as:? Write combo box'
check "Repeat write's progress"      'repeat: 5 of 6 sent'
check "Repeat write's end"           'repeat done: 6 of 6 sent'
check "the send box after Repeat write" 'repeat done: 6 of 6 sent.*Text odosielany pomocou SOCKETu'
check "ALARM 2 in the view"          'ALARM 2'
check "Reconnect ticked"             'Reconnect when the connection ends on'
check "the first reconnect, why"     'connection ended, try 1 in 1 s'
check "a failed try, one line with why" 'try 1 connection refused, next in 2 s'
check "the next try"                 'try 2 connection refused, next in 4 s'
# Within 2 s of being sent: the time from the focus on Connect to the
# alarm heard, less the time the drive waited between them.
focus_line=$(grep -n 'Connect' "$transcript" | cut -d: -f1 | while read -r n; do
    [ "$n" -lt "$(grep -n 'ALARM 1' "$transcript" | head -1 | cut -d: -f1)" ] && echo "$n"; done | tail -1)
alarm_at=$(grep 'ALARM 1' "$transcript" | head -1 | cut -f1)
if [ -n "$focus_line" ] && [ -n "$alarm_at" ]; then
    focus_at=$(sed -n "${focus_line}p" "$transcript" | cut -f1)
    delay=$(echo "($alarm_at - $focus_at) - ($(cat "$work/alarm-time") - $(cat "$work/focus-time"))" | bc)
    echo "the alarm was heard $delay s after it was sent"
    [ "$(echo "$delay <= 2" | bc)" = 1 ] || { echo "NOT HEARD IN TIME: the alarm"; missing=1; }
fi
# After hex view on and off, where-am-I does not call the view read-only.
after_off=$(sed -n '/hex view off/,$p' "$transcript" | cut -f2- | grep -m1 'Received DATA')
echo "where am I after hex view off: $after_off"
grep -qi 'read only' <<< "$after_off" && { echo "NOT EDITABLE: the view after hex view off"; missing=1; }
# Where am I after the file dialog finds the window again.
if sed -n '/chose hello\.txt/,$p' "$transcript" | grep -q 'Could not find current location'; then
    echo "LOST: the focus after the file dialog"; missing=1
fi
# With the focus in the view, what arrives is spoken once.
alarm2=$(grep -c 'ALARM 2' "$transcript")
echo "ALARM 2 was spoken $alarm2 times"
[ "$alarm2" = 1 ] || { echo "TWICE: what arrived with the focus in the view"; missing=1; }
# Reconnecting by itself: one line per try, the statuses not spoken.
tries=$(sed -n '/connection ended, try 1/,$p' "$transcript" | cut -f2-)
echo "the tries heard:"; echo "$tries"
if grep -qE 'Connecting with|LAN Error|Reconnecting in' <<< "$tries"; then
    echo "CHATTY: a reconnect try said more than one line"; missing=1
fi
exit $missing
