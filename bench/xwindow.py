#!/usr/bin/python3
# The program as a user meets it: started in a real window on a private X
# server, it connects to a peer process and takes MiB of CRLF lines and as
# many random bytes; each figure beside nc and socat taking the same stream
# in the same run, in turns. A run lasts from the peer's accept until the
# client has closed the connection (the peer half-closes after the last
# byte, and a client closes once it has read to the end) and its CPU has
# fallen idle (the window has drawn what came). Meanwhile a key is pressed
# in the window every 25 ms and followed by a window manager's ping, whose
# answer says the key was taken.
#   xwindow.py PROGRAM MiB [ROUNDS]
import collections
import ctypes
import os
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
IDLE_WINDOW = 0.1  # seconds of (almost) no CPU that count as idle
IDLE_SHARE = 0.05
KEY_TARGET_MS = 50


def verdict(reached):
    return "reached" if reached else "NOT reached"


def cpu_ns(pid):
    # Run time of every thread of the process, in nanoseconds.
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Peer:
    """A process that streams the file to each connection, over TLS when
    given a context, then half-closes and waits for the client's close; it
    reports the accept's and the close's times."""

    def __init__(self, path, tls=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.path = path
        self.tls = tls
        self.reports, child_end = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            # Ends with the bench, however the bench ends.
            ctypes.CDLL(None).prctl(1, signal.SIGKILL)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            os.close(self.reports)
            self.serve(child_end)
        os.close(child_end)
        self.listener.close()
        self.reader = os.fdopen(self.reports)

    def serve(self, report):
        data = open(self.path, "rb").read()
        while True:
            conn, _ = self.listener.accept()
            start = time.monotonic()
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
                conn.sendall(data)
                conn.unwrap()
                raw = conn
            else:
                conn.sendall(data)
                conn.shutdown(socket.SHUT_WR)
                raw = conn
            try:
                while raw.recv(1 << 16):
                    pass
            except (ConnectionError, ssl.SSLError, OSError):
                pass
            end = time.monotonic()
            conn.close()
            os.write(report, f"{start} {end}\n".encode())

    def wait(self):
        start, end = self.reader.readline().split()
        return float(start), float(end)

    def stop(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


def idle_after(pid, since):
    """When the process's CPU fell idle after `since`: the start of the
    first IDLE_WINDOW in which it ran less than IDLE_SHARE of the time."""
    samples = collections.deque([(time.monotonic(), cpu_ns(pid))])
    while True:
        time.sleep(0.002)
        now, used = time.monotonic(), cpu_ns(pid)
        samples.append((now, used))
        while len(samples) > 2 and now - samples[1][0] >= IDLE_WINDOW:
            samples.popleft()
        old_t, old_c = samples[0]
        if now - old_t >= IDLE_WINDOW and (used - old_c) / 1e9 < IDLE_SHARE * (now - old_t):
            return max(since, old_t)


class KeyProbe(threading.Thread):
    """Presses a key that does nothing in the window (Shift) every 25 ms
    and pings the window after it; the ping's answer comes once the key
    has been taken. Keeps the longest wait."""

    def __init__(self, name, window):
        super().__init__(daemon=True)
        self.d = display.Display(name)
        self.window = self.d.create_resource_object("window", window)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.ping = self.d.intern_atom("_NET_WM_PING")
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.shift = self.d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        self.longest = 0.0
        self.unanswered = False
        self.stopping = threading.Event()

    def run(self):
        serial = 0
        while not self.stopping.is_set():
            serial += 1
            sent = time.monotonic()
            xtest.fake_input(self.d, X.KeyPress, self.shift)
            xtest.fake_input(self.d, X.KeyRelease, self.shift)
            event = protocol.event.ClientMessage(
                window=self.window, client_type=self.protocols, data=(32, [self.ping, serial, self.window.id, 0, 0]))
            self.window.send_event(event, event_mask=0)
            self.d.flush()
            answered = False
            while not answered:
                if time.monotonic() - sent > 5:
                    self.unanswered = True
                    break
                while self.d.pending_events():
                    e = self.d.next_event()
                    if e.type == X.ClientMessage and e.data[1][1] == serial:
                        answered = True
                if not answered:
                    time.sleep(0.0005)
            self.longest = max(self.longest, time.monotonic() - sent)
            self.stopping.wait(0.025)

    def stop(self):
        self.stopping.set()
        self.join()
        self.d.close()


def find_window(d, pid, deadline):
    pid_atom = d.intern_atom("_NET_WM_PID")
    while time.monotonic() < deadline:
        for w in d.screen().root.query_tree().children:
            prop = w.get_full_property(pid_atom, X.AnyPropertyType)
            if prop and prop.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
                return w
        time.sleep(0.05)
    raise SystemExit("the program's window did not appear")


class Run:
    def __init__(self, seconds, memory_per_byte=None, key=None, same=True):
        self.seconds = seconds
        self.memory_per_byte = memory_per_byte
        self.key = key
        self.same = same


def window_run(env, program, args, peer, size, xname):
    proc = subprocess.Popen([program, *args, "127.0.0.1", str(peer.port)], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    d = display.Display(xname)
    window = find_window(d, proc.pid, time.monotonic() + 30)
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    # Settled: what the start does is not the stream's.
    idle_after(proc.pid, time.monotonic())
    base = status_kib(proc.pid, "VmRSS")
    probe = KeyProbe(xname, window.id)
    probe.start()
    alt = d.keysym_to_keycode(XK.string_to_keysym("Alt_L"))
    c = d.keysym_to_keycode(XK.string_to_keysym("c"))
    for kind, code in ((X.KeyPress, alt), (X.KeyPress, c), (X.KeyRelease, c), (X.KeyRelease, alt)):
        xtest.fake_input(d, kind, code)
    d.sync()
    start, closed = peer.wait()
    end = idle_after(proc.pid, closed)
    probe.stop()
    peak = status_kib(proc.pid, "VmHWM")
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    d.close()
    key = None if probe.unanswered else probe.longest
    return Run(end - start, (peak - base) * 1024 / size, key)


def tool_run(command, peer):
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start, closed = peer.wait()
    proc.wait()
    return Run(closed - start)


def paired(a, b):
    return statistics.median(x.seconds / y.seconds for x, y in zip(a, b))


def make_stream(path, size):
    line = bytes(33 + (i * 7) % 90 for i in range(80)) + b"\r\n"
    half = size // 2
    with open(path, "wb") as f:
        f.write((line * (half // len(line) + 1))[:half])
        f.write(os.urandom(size - half))


def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    fingerprint = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"], check=True,
                                 capture_output=True, text=True).stdout.split("=")[1].strip()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context, cert, fingerprint


def start_x():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                              pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = os.read(read, 32).decode().strip()
    os.close(read)
    return server, ":" + number


def start_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, env=env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    listener = subprocess.Popen([sys.executable, os.path.join(HERE, "atspi_listener.py")], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, env=env)
    if listener.stdout.readline().strip() != "ready":
        raise SystemExit("the accessibility client did not start")
    return bus, listener


def main():
    program = os.path.abspath(sys.argv[1])
    mib = int(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    size = mib << 20
    with open("/proc/loadavg") as f:
        print("xwindow: load average", f.read().strip(), flush=True)
    folder = tempfile.mkdtemp(prefix="testsocket-xwindow-")
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    env["XDG_RUNTIME_DIR"] = folder
    env["HOME"] = folder
    xserver, xname = start_x()
    env["DISPLAY"] = xname
    os.environ["DISPLAY"] = xname
    bus = listener = None
    failed = False
    try:
        stream = os.path.join(folder, "stream.bin")
        make_stream(stream, size)
        tls_size = size // 2
        tls_stream = os.path.join(folder, "tls.bin")
        make_stream(tls_stream, tls_size)
        plain = Peer(stream)
        tool_runs = {"nc": [], "socat": []}
        nc = ["nc", "-d", "127.0.0.1", str(plain.port)]
        socat = ["socat", "-u", f"TCP:127.0.0.1:{plain.port}", "OPEN:/dev/null"]

        def round_of(runs, window):
            runs["nc"].append(tool_run(nc, plain))
            runs["socat"].append(tool_run(socat, plain))
            runs["window"].append(window())

        results = {}
        off = {"nc": [], "socat": [], "window": []}
        for _ in range(rounds):
            round_of(off, lambda: window_run(env, program, [], plain, size, xname))
        results["accessibility off"] = (off, 1.5)
        a11y_env = dict(env)
        bus, listener = start_bus(a11y_env)
        a11y_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        on = {"nc": [], "socat": [], "window": []}
        for _ in range(rounds):
            round_of(on, lambda: window_run(a11y_env, program, [], plain, size, xname))
        results["accessibility on, an AT-SPI client listening"] = (on, 2.0)
        plain.stop()

        context, cert, fingerprint = make_certificate(folder)
        secure = Peer(tls_stream, context)
        tls = {"socat": [], "window": []}
        for _ in range(rounds):
            tls["socat"].append(tool_run(["socat", "-u", f"OPENSSL:127.0.0.1:{secure.port},verify=0",
                                          "OPEN:/dev/null"], secure))
            tls["window"].append(window_run(env, program, ["--tls", "--tls-fingerprint", fingerprint], secure,
                                            tls_size, xname))
        secure.stop()

        how = f"medians of {rounds} runs each, taken in turns; ratio: the median of the ratios of runs taken one " \
              "after the other"
        for what, (runs, target) in results.items():
            window = runs["window"]
            to_socat, to_nc = paired(window, runs["socat"]), paired(window, runs["nc"])
            print(f"xwindow receive {mib} MiB of lines then random bytes, real window, {what}: "
                  f"{statistics.median(r.seconds for r in window):.3f} s vs socat "
                  f"{statistics.median(r.seconds for r in runs['socat']):.3f} s and nc "
                  f"{statistics.median(r.seconds for r in runs['nc']):.3f} s ({how}): ratio {to_socat:.2f} to socat "
                  f"(target <= {target}, {verdict(to_socat <= target)}), {to_nc:.2f} to nc")
        window = tls["window"]
        ratio = paired(window, tls["socat"])
        print(f"xwindow receive {mib // 2} MiB over TLS, real window: "
              f"{statistics.median(r.seconds for r in window):.3f} s vs socat OPENSSL: "
              f"{statistics.median(r.seconds for r in tls['socat']):.3f} s ({how}): ratio {ratio:.2f} "
              f"(target <= 1.5, {verdict(ratio <= 1.5)})")
        every = off["window"] + on["window"] + tls["window"]
        memory = statistics.median(r.memory_per_byte for r in off["window"] + on["window"])
        print(f"xwindow receive {mib} MiB, real window: peak memory {memory:.2f} bytes per received byte beyond the "
              f"window's own before connecting (median of the runs; highest "
              f"{max(r.memory_per_byte for r in off['window'] + on['window']):.2f}) "
              f"(target <= 1.15, {verdict(memory <= 1.15)})")
        answered = all(r.key is not None for r in every)
        longest = max((r.key for r in every if r.key is not None), default=0) * 1000
        print(f"xwindow: the window answered a key every 25 ms throughout every run within {longest:.1f} ms at the "
              f"longest{'' if answered else ', some NOT at all'} (target <= {KEY_TARGET_MS}, "
              f"{verdict(answered and longest <= KEY_TARGET_MS)})")
    except SystemExit as e:
        print(f"xwindow: {e}", flush=True)
        failed = True
    finally:
        for proc in (listener, bus, xserver):
            if proc:
                proc.terminate()
                proc.wait()
        subprocess.run(["rm", "-rf", folder])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
