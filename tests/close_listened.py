#!/usr/bin/python3
# Closing the window while a screen reader listens: on a private X display
# and accessibility bus, a client registers for focus events and reads the
# whole accessible tree of the running program, then the main window gets
# WM_DELETE_WINDOW as a window manager sends it. Every close must end the
# program with status 0; one left open with its loop idle fails the test.
#
#   dbus-run-session -- tests/close_listened.py PROGRAM [TRIES]
import os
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


def one_try(program, number, d, work, heard):
    log = open(os.path.join(work, "program.log"), "w")
    app = subprocess.Popen([program, "--no-history"], stdout=log, stderr=subprocess.STDOUT)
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
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    window["w"].send_event(protocol.event.ClientMessage(
        window=window["w"], client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0])),
        event_mask=0)
    d.flush()
    if not run_until(lambda: "code" in status, DEADLINE_S):
        app.kill()
        fail("try %d: the window was closed and the program still runs %d s later "
             "(%d accessible objects read, %d focus events heard)" % (number, DEADLINE_S, nodes, len(heard)))
    code = status["code"]
    if not os.WIFEXITED(code) or os.WEXITSTATUS(code) != 0:
        fail("try %d: the program ended with wait status %d: %s" % (number, code, open(log.name).read()))
    return nodes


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
                nodes = [one_try(program, number, d, work, heard) for number in range(1, tries + 1)]
                d.close()
                print("%d closes, each ended the program (%d to %d accessible objects read, %d focus events heard)"
                      % (tries, min(nodes), max(nodes), len(heard)))
            finally:
                bus.terminate()
                bus.wait()
        finally:
            server.terminate()
            server.wait()


main()
