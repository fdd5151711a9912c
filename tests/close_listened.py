#!/usr/bin/python3
# Closing the window while a screen reader listens: on a private X display
# and accessibility bus, a client registers for focus events and reads the
# whole accessible tree of the running program, then the main window gets
# WM_DELETE_WINDOW as a window manager sends it. Every close must end the
# program with status 0; one left open with its loop idle fails the test.
# A script may pick another of the program's X windows than the one shown
# (the client leader carries the application's name, which is also what the
# accessible tree calls it; a search by name, process or class finds several
# windows): a close sent to any of them must close the program all the same,
# also connected with bytes still to send: what the system took reaches the
# device, and the rest is told as not sent, as after the close box.
#
#   dbus-run-session -- tests/close_listened.py PROGRAM [TRIES]
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, display, protocol  # noqa: E402

TITLE = "SOCKET Connection"
DEADLINE_S = 30


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def start_display(work):
    # Xvfb tells its display number on this pipe once it accepts clients.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        fail("no X display")
    return server, ":" + number


def run_until(done, deadline_s):
    """Runs the main loop, so that the client hears its events, until done()
    holds; polls at 20 ms, for what sends no event the client can wait on."""
    loop = GLib.MainLoop()
    state = {"ok": False}

    def check():
        if done():
            state["ok"] = True
            loop.quit()
            return False
        return True

    def expire():
        loop.quit()
        return False

    if check():
        GLib.timeout_add(20, check)
        expiry = GLib.timeout_add_seconds(deadline_s, expire)
        loop.run()
        if not state["ok"]:
            return False
        GLib.source_remove(expiry)
    return True


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        except GLib.Error:
            pass
    return None


def walk(node):
    count = 1
    node.getRoleName(), node.name, node.getState()
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            count += walk(child)
    return count


def main_window(d, pid):
    pid_atom = d.intern_atom("_NET_WM_PID")

    def search(window):
        for child in window.query_tree().children:
            owner = child.get_full_property(pid_atom, X.AnyPropertyType)
            if owner is not None and owner.value[0] == pid and child.get_wm_name() == TITLE:
                if child.get_attributes().map_state == X.IsViewable:
                    return child
            found = search(child)
            if found is not None:
                return found
        return None

    return search(d.screen().root)


def top_level_windows(d):
    return d.screen().root.query_tree().children


def client_leader(d, main, app):
    leader = main.get_full_property(d.intern_atom("WM_CLIENT_LEADER"), X.AnyPropertyType)
    return [d.create_resource_object("window", leader.value[0])] if leader is not None else []


def titled_as_application(d, main, app):
    # The accessible application's name, as a client that reads the tree
    # would look for "the window" by it.
    return [w for w in top_level_windows(d) if w.get_wm_name() == app.name]


def with_process_id(d, main, app):
    pid_atom = d.intern_atom("_NET_WM_PID")
    pid = app.get_process_id()
    found = []
    for w in top_level_windows(d):
        owner = w.get_full_property(pid_atom, X.AnyPropertyType)
        if owner is not None and owner.value[0] == pid:
            found.append(w)
    return found


def of_the_same_client(d, main, app):
    # Every top-level window the program's X connection made: ids share the
    # base the server gave that connection.
    mask = d.display.info.resource_id_mask
    return [w for w in top_level_windows(d) if w.id & ~mask == main.id & ~mask]


def xdotool(*arguments):
    def search(d, main, app):
        words = [str(app.get_process_id()) if a == "PID" else a for a in arguments]
        found = subprocess.run(["xdotool", "search"] + words, stdout=subprocess.PIPE, text=True).stdout.split()
        return [d.create_resource_object("window", int(w)) for w in found]

    return search


# How a script may find "the window"; each window a way finds gets a close
# of its own, in a run of its own. A third field true closes as a window
# manager does: WM_DELETE_WINDOW where the window's WM_PROTOCOLS lists it,
# else XKillClient, which ends the program with nothing finished.
PICKS = [
    ("the client leader", client_leader),
    ("the client leader, closed as a window manager closes", client_leader, True),
    ("titled as the accessible application", titled_as_application),
    ("_NET_WM_PID", with_process_id),
    ("the program's X client", of_the_same_client),
]
XDOTOOL_PICKS = [
    ("xdotool search --name 'Test Socket Quenmill'", xdotool("--name", "Test Socket Quenmill")),
    ("xdotool search --name SOCKET", xdotool("--name", "SOCKET")),
    ("xdotool search --pid", xdotool("--pid", "PID")),
    ("xdotool search --class 'Test Socket Quenmill'", xdotool("--class", "Test Socket Quenmill")),
    ("xdotool search --classname testsocket", xdotool("--classname", "testsocket")),
]


def find_control(node, role, name):
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        found = find_control(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


class Device:
    """A device on 127.0.0.1 that takes the connection and reads nothing
    until the close is sent, so that part of what was written still waits
    in the program and part in the system; then it reads to the end and
    closes."""

    TEXT = "".join("%07d\n" % i for i in range(125000))  # 1,000,000 characters
    RECEIVE_BUFFER = 65536

    def __init__(self):
        # More than the system takes, whatever its send buffers are sized to.
        with open("/proc/sys/net/ipv4/tcp_wmem") as sizes:
            most = int(sizes.read().split()[2])
        self.writes = (most + 4 * self.RECEIVE_BUFFER) // len(self.TEXT) + 2
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.RECEIVE_BUFFER)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.setblocking(False)
        self.peer = None
        self.received = bytearray()
        self.ended = False

    def arguments(self):
        return ["127.0.0.1", str(self.server.getsockname()[1])]

    def accepted(self):
        try:
            self.peer, _ = self.server.accept()
        except BlockingIOError:
            return False
        return True

    def connect_and_write(self, number, app):
        # As a screen-reader user does it: the controls found by their
        # accessible names, their actions done through the tree.
        find_control(app, "push button", "Connect").queryAction().doAction(0)
        if not run_until(self.accepted, DEADLINE_S):
            fail("try %d: Connect reached no device" % number)
        write = find_control(app, "push button", "Write")
        if not run_until(lambda: write.getState().contains(pyatspi.STATE_ENABLED), DEADLINE_S):
            fail("try %d: Write was not enabled once connected" % number)
        find_control(app, "text", "Text odosielany pomocou SOCKETu").queryEditableText().setTextContents(self.TEXT)
        # A button's action clicks it a moment later; each send is spoken.
        spoken = []

        def showing(event):
            if event.source is not None and event.source.name.startswith("sent "):
                spoken.append(event.source.name)

        pyatspi.Registry.registerEventListener(showing, "object:state-changed:showing")
        for count in range(1, self.writes + 1):
            write.queryAction().doAction(0)
            if not run_until(lambda: len(spoken) >= count, DEADLINE_S):
                fail("try %d: Write number %d was not told as sent" % (number, count))
        pyatspi.Registry.deregisterEventListener(showing, "object:state-changed:showing")

    def read_on(self):
        self.peer.setblocking(False)

        def readable(source, condition):
            while True:
                try:
                    data = self.peer.recv(1 << 20)
                except BlockingIOError:
                    return True
                if not data:
                    self.peer.close()
                    self.ended = True
                    return False
                self.received += data

        GLib.io_add_watch(self.peer.fileno(), GLib.IO_IN | GLib.IO_HUP, readable)

    def answer_unsent(self, number, app):
        """Disconnecting first, the program tells what it never handed to
        the system; the box is answered as the user does."""
        box = {}

        def shown():
            for i in range(app.childCount):
                child = app.getChildAtIndex(i)
                if child is not None and child.getRoleName() == "alert":
                    box["alert"] = child
                    return True
            return False

        if not run_until(shown, DEADLINE_S):
            fail("try %d: no word of the bytes that were not sent" % number)
        words = [c.name for c in box["alert"] if c is not None and c.getRoleName() == "label"]
        told = [re.search(r"([0-9,]+) bytes were not sent", w) for w in words]
        told = [t for t in told if t]
        if not told:
            fail("try %d: the box says %r, not how many bytes were not sent" % (number, words))
        self.unsent = int(told[0].group(1).replace(",", ""))
        find_control(box["alert"], "push button", "OK").queryAction().doAction(0)

    def check(self, number):
        if not run_until(lambda: self.ended, DEADLINE_S):
            fail("try %d: the device's connection did not end" % number)
        written = self.TEXT.encode() * self.writes
        delivered = len(written) - self.unsent
        if not 0 < self.unsent < len(written) or bytes(self.received) != written[:delivered]:
            fail("try %d: of %d bytes written, %d were told as not sent, and the device read %d bytes%s"
                 % (number, len(written), self.unsent, len(self.received),
                    "" if len(self.received) != delivered else ", not those written"))
        self.server.close()
        return len(written), delivered


def describe(d, window, main):
    if window.id == main.id:
        return "%#x the main window" % window.id
    leader = client_leader(d, main, None)
    if leader and leader[0].id == window.id:
        return "%#x the client leader %r" % (window.id, window.get_wm_name())
    return "%#x %r" % (window.id, window.get_wm_name())


def one_try(program, number, d, work, heard, pick=None, index=0, device=None):
    """Closes the main window, or the index-th window that pick finds, with
    the device connected and written to when one is given, and returns how
    many pick found with what they are."""
    log = open(os.path.join(work, "program.log"), "w")
    app = subprocess.Popen([program, "--no-history"] + (device.arguments() if device else []),
                           stdout=log, stderr=subprocess.STDOUT)
    status = {}

    def ended(pid, code):
        status["code"] = code

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, app.pid, ended)
    found = {}

    def appears():
        if "code" in status:
            return True
        found["app"] = application_of(app.pid)
        return found["app"] is not None

    if not run_until(appears, DEADLINE_S) or "app" not in found:
        fail("try %d: the program did not appear to the accessibility client: %s"
             % (number, open(log.name).read()))
    window = {}

    def mapped():
        window["w"] = main_window(d, app.pid)
        return window["w"] is not None

    if not run_until(mapped, DEADLINE_S):
        fail("try %d: no main window" % number)
    # Focused as a window manager focuses a new window; the client hears it.
    before = len(heard)
    window["w"].set_input_focus(X.RevertToParent, X.CurrentTime)
    d.flush()
    if not run_until(lambda: len(heard) > before, DEADLINE_S):
        fail("try %d: the client heard no focus event" % number)
    nodes = walk(found["app"])
    if device is not None:
        device.connect_and_write(number, found["app"])
    picked = [window["w"]] if pick is None else pick[1](d, window["w"], found["app"])
    if index >= len(picked):
        app.kill()
        fail("try %d: %s found %d windows, not the %d-th" % (number, pick[0], len(picked), index + 1))
    # Told before the close, while the windows are there to read.
    found_ones = [describe(d, w, window["w"]) for w in picked]
    target, what = picked[index], found_ones[index]
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    if pick is not None and len(pick) > 2 and wm_delete not in (target.get_wm_protocols() or []):
        target.kill_client()
    else:
        target.send_event(protocol.event.ClientMessage(
            window=target, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0])),
            event_mask=0)
    d.flush()
    if device is not None:
        device.read_on()
        device.answer_unsent(number, found["app"])
    if not run_until(lambda: "code" in status, DEADLINE_S):
        app.kill()
        fail("try %d: %s was closed and the program still runs %d s later "
             "(%d accessible objects read, %d focus events heard)"
             % (number, what, DEADLINE_S, nodes, len(heard)))
    code = status["code"]
    if not os.WIFEXITED(code) or os.WEXITSTATUS(code) != 0:
        fail("try %d: the program ended with wait status %d: %s" % (number, code, open(log.name).read()))
    if device is not None:
        found_ones = device.check(number)
    return nodes, found_ones


def main():
    program = os.path.realpath(sys.argv[1])
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        fail("run under dbus-run-session")
    with tempfile.TemporaryDirectory(prefix="close-listened.") as work:
        os.chmod(work, 0o700)
        server, name = start_display(work)
        try:
            os.environ.update({
                "DISPLAY": name, "XDG_RUNTIME_DIR": work, "XDG_STATE_HOME": work, "XDG_CONFIG_HOME": work,
                "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            })
            bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
            try:
                # The client and the program find the accessibility bus through
                # its launcher, which must own its name before either asks.
                session = Gio.bus_get_sync(Gio.BusType.SESSION)

                def launched():
                    reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                                              Gio.DBusCallFlags.NONE, -1, None)
                    return reply.unpack()[0]

                if not run_until(launched, DEADLINE_S):
                    fail("the accessibility bus did not start")
                global pyatspi
                import pyatspi
                heard = []
                pyatspi.Registry.registerEventListener(
                    lambda event: heard.append(event.type), "focus:", "object:state-changed:focused")
                d = display.Display(name)
                nodes = [one_try(program, number, d, work, heard)[0] for number in range(1, tries + 1)]
                picks = PICKS + (XDOTOOL_PICKS if shutil.which("xdotool") else [])
                for pick in picks:
                    index, count = 0, 1
                    while index < count:
                        read, found = one_try(program, len(nodes) + 1, d, work, heard, pick, index)
                        nodes.append(read)
                        count = len(found)
                        index += 1
                    print("a close to each window that %s finds ended the program: %s" % (pick[0], ", ".join(found)))
                # What was written and still waits in the program goes out
                # as when the main window's close box is pressed.
                for pick in [None, PICKS[0], PICKS[1]]:
                    read, (written, delivered) = one_try(program, len(nodes) + 1, d, work, heard, pick, 0, Device())
                    nodes.append(read)
                    print("connected, %d bytes written: a close to %s told %d not sent, the device read the %d "
                          "before them, and the program ended"
                          % (written, pick[0] if pick else "the main window", written - delivered, delivered))
                if not shutil.which("xdotool"):
                    print("xdotool is not installed: its searches were not tried")
                d.close()
                print("%d closes, each ended the program (%d to %d accessible objects read, %d focus events heard)"
                      % (len(nodes), min(nodes), max(nodes), len(heard)))
            finally:
                bus.terminate()
                bus.wait()
        finally:
            server.terminate()
            server.wait()


main()
