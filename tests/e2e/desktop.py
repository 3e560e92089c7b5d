"""A private X11 desktop for end-to-end tests.

`Desktop` starts Xvfb, a session bus, openbox and (when asked) a compositing manager, with a HOME
of its own in a temporary directory, and starts further programs in it. It stops every process
it started, by process id, when it is closed, when the test fails and when Python exits.

Run as a program, this file is also a small window toolkit for the tests:

    desktop.py composited        says whether a compositing manager runs
    desktop.py dock --top N      a dock across the top of the screen reserving N pixels
    desktop.py target X Y W H R,G,B
                                 a plain window of that colour at (X, Y) that prints
                                 "press X Y" for every button press it receives
"""

import argparse
import atexit
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


# How the address, leak, undefined-behaviour and thread sanitizers begin a report.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ",
                     "WARNING: ThreadSanitizer")


class Failure(AssertionError):
    pass


def _exit_on_signal(number, _frame):
    sys.exit(128 + number)


def make_bundle(build, folder, pages=None, icon=True):
    """A copy of the built application in `folder`, returning its executable's path.

    `pages` (path below web/ -> text) replaces the copy's web resources when given, so a test
    controls what the page does; without `icon` the copy has no tray.png."""
    os.makedirs(folder)
    shutil.copy2(os.path.join(build, "vantrel"), folder)
    shutil.copytree(os.path.join(build, "resources"), os.path.join(folder, "resources"))
    if not icon:
        os.remove(os.path.join(folder, "resources", "tray.png"))
    if pages is not None:
        web = os.path.join(folder, "resources", "web")
        shutil.rmtree(web, ignore_errors=True)
        for name, text in pages.items():
            path = os.path.join(web, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return os.path.join(folder, "vantrel")


def run_test(name, check, tools=(), executables=("vantrel",), options=None):
    """The main of an end-to-end test; returns its exit status.

    Reads --build and --source (and what `options`, given the parser, adds), makes sure that the
    build holds `executables` and that the desktop `tools` are installed, then runs
    `check(args)`. A Failure raised by it prints "FAIL: ..." and the output of the programs of
    the Desktop it was raised in; otherwise "e2e <name>: all checks passed" is printed."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    if options:
        options(parser)
    args = parser.parse_args()
    for executable in executables:
        path = os.path.join(args.build, executable)
        if not os.access(path, os.X_OK):
            print(f"FAIL: no executable at {path}")
            return 1
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print(f"FAIL: missing desktop tools: {', '.join(missing)} (see scripts/install-deps)")
        return 1
    try:
        check(args)
    except Failure as failure:
        print(f"FAIL: {failure}")
        description = getattr(failure, "description", "")
        if description:
            print(description)
        return 1
    print(f"e2e {name}: all checks passed")
    return 0


def xtest_chord(display, *names):
    """Presses the keys of the keysyms `names` (such as "Shift_L", "b") in order through XTest
    and lets go of them in reverse, leaving the keyboard group alone. xdotool locks the group it
    finds a key in before each key and locks back the group it saw after it, and under load that
    late lock can land in the middle of a typed shot that types across groups."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure(f"cannot open display {display}")
    try:
        codes = []
        for name in names:
            code = x11.XKeysymToKeycode(connection, x11.XStringToKeysym(name.encode()))
            if not code:
                raise Failure(f"no key for {name!r}")
            codes.append(code)
        for code in codes:
            xtst.XTestFakeKeyEvent(connection, code, 1, 0)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(connection, code, 0, 0)
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    """Polls `predicate` until it returns a true value, which is returned; fails after
    `timeout` seconds, naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Process:
    """A started program, its output captured in files."""

    def __init__(self, name, argv, env, log_dir, stdin=subprocess.DEVNULL, pass_fds=()):
        self.name = name
        self.argv = argv
        self.stdout_path = os.path.join(log_dir, f"{name}.out")
        self.stderr_path = os.path.join(log_dir, f"{name}.err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, env=env, stdin=stdin, stdout=out, stderr=err,
                                          pass_fds=pass_fds)
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, timeout=5.0):
        if self.popen.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait()
            except ProcessLookupError:
                self.popen.wait()
        return self.popen.returncode

    def sanitizer_report(self, lines=80):
        """The first sanitizer report in the program's standard error, or ""."""
        text = self.stderr().splitlines()
        for i, line in enumerate(text):
            if any(marker in line for marker in SANITIZER_REPORTS):
                return "\n".join([f"--- {self.name} (pid {self.pid}):"] + text[i:i + lines])
        return ""

    def describe(self, tail=40):
        lines = [f"--- {self.name} (pid {self.pid}, exit {self.popen.poll()}): "
                 f"{' '.join(self.argv)}"]
        for label, text in (("stdout", self.stdout()), ("stderr", self.stderr())):
            body = text.splitlines()[-tail:]
            if body:
                lines.append(f"  {label}:")
                lines.extend("    " + line for line in body)
        return "\n".join(lines)


class Desktop:
    def __init__(self, width=1280, height=800, compositor=True, accessibility=False):
        self.width = width
        self.height = height
        self.compositor = compositor
        self.accessibility = accessibility
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.logs = os.path.join(self.root, "logs")
        self.home = os.path.join(self.root, "home")
        for d in (self.logs, self.home):
            os.makedirs(d)
        self.env = self._base_env()
        self.display = None
        self._closed = False
        atexit.register(self.close)
        # A test stopped from outside (a time-out of the test runner) still stops its desktop.
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            signal.signal(signal.SIGTERM, _exit_on_signal)

    # ---- lifecycle ----

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, exc_type, exc, _traceback):
        # What every program wrote, for the report of a failed check: gone once closed.
        if isinstance(exc, Failure) and not hasattr(exc, "description"):
            exc.description = self.describe()
        reports = self.close()
        # A sanitizer's report in any program's output fails a test that passed otherwise.
        if reports and exc_type is None:
            print(reports)
            raise Failure("a sanitizer reported an error (shown above)")

    def start(self):
        self._start_x()
        self._start_bus()
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_for("openbox to manage the screen",
                 lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 check=False))
        if self.compositor:
            self.spawn("xcompmgr", ["xcompmgr"])
            wait_for("the compositing manager",
                     lambda: self.run([PYTHON, os.path.join(HERE, "desktop.py"), "composited"],
                                      check=False).strip() == "composited")

    def close(self):
        """Stops every program; returns the sanitizer reports found in their output, if any."""
        if self._closed:
            return ""
        self._closed = True
        for process in reversed(self.processes):
            process.stop()
        reports = "\n".join(filter(None, (p.sanitizer_report() for p in self.processes)))
        if os.environ.get("VANTREL_E2E_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        return reports

    def _base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
        }
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(env[key])
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        if not self.accessibility:
            env["NO_AT_BRIDGE"] = "1"
        return env

    def _start_x(self):
        read_end, write_end = os.pipe()
        try:
            self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                "-screen", "0", f"{self.width}x{self.height}x24"],
                       pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or not self.processes[-1].running():
                    raise Failure("Xvfb did not start\n" + self.processes[-1].describe())
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb did not start\n" + self.processes[-1].describe())
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        read_end, write_end = os.pipe()
        try:
            self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--print-address={write_end}"], pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            address = b""
            while not address.endswith(b"\n"):
                chunk = os.read(read_end, 256)
                if not chunk:
                    raise Failure("the session bus did not start\n" + self.processes[-1].describe())
                address += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()

    # ---- programs ----

    def spawn(self, name, argv, env=None, **kwargs):
        """Starts `argv` on this desktop; it is stopped when the desktop closes."""
        full_env = dict(self.env)
        full_env.update(env or {})
        process = Process(name, argv, full_env, self.logs, **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process):
        """Stops one program early; it stays listed for `describe`."""
        return process.stop()

    def run(self, argv, check=True, timeout=20):
        """Runs a short tool on this desktop and returns its standard output."""
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): "
                          f"{result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode("utf-8", "replace")

    def describe(self):
        return "\n".join(p.describe() for p in self.processes)

    def dock(self, top):
        """A dock across the top of the screen that reserves `top` pixels."""
        dock = self.spawn(f"dock-{top}", [PYTHON, os.path.join(HERE, "desktop.py"), "dock",
                                          "--top", str(top)])
        wait_for("the dock's strut to shrink the work area",
                 lambda: self.workarea()[1] == top)
        return dock

    def target(self, x, y, w, h, rgb):
        """A plain window of colour `rgb` at (x, y); its output has "press X Y" per click."""
        target = self.spawn(f"target-{x}-{y}", [PYTHON, os.path.join(HERE, "desktop.py"), "target",
                                                str(x), str(y), str(w), str(h),
                                                ",".join(str(c) for c in rgb)])
        wait_for("the target window", lambda: "ready" in target.stdout())
        return target

    # ---- looking at the screen ----

    def workarea(self):
        """(x, y, w, h) of the root window's _NET_WORKAREA for the first desktop."""
        out = self.run(["xprop", "-root", "-notype", "_NET_WORKAREA"])
        if "=" not in out:
            return None
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        return tuple(values[:4])

    def windows_of(self, pid):
        out = self.run(["xdotool", "search", "--pid", str(pid)], check=False)
        return [int(line) for line in out.split()]

    def geometry(self, window):
        """(x, y, w, h) of `window` in root coordinates and whether it is viewable."""
        out = self.run(["xwininfo", "-id", str(window)])
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                key, value = line.split(":", 1)
                fields[key.strip()] = value.strip()
        rect = tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                  "Width", "Height"))
        return rect, fields.get("Map State") == "IsViewable"

    def property(self, window, name):
        return self.run(["xprop", "-id", str(window), name])

    def screenshot(self):
        """The whole screen as an `Image`."""
        data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                              env=self.env, capture_output=True, timeout=20, check=True).stdout
        return Image.from_ppm(data)

    def blinking_caret(self, rect, timeout=5.0):
        """(x, top, bottom) in root coordinates of the text caret blinking inside `rect`
        (x, y, w, h): the one thin upright run of pixels that goes on and off while nothing else
        in `rect` changes for long; None when none is seen within `timeout` seconds."""
        x0, y0, w, h = (int(v) for v in rect)
        x0, y0 = max(x0, 0), max(y0, 0)
        w, h = min(w, self.width - x0), min(h, self.height - y0)
        frames = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            frames.append(subprocess.run(
                ["import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x0}+{y0}",
                 "-depth", "8", "gray:-"], env=self.env, capture_output=True, timeout=20,
                check=True).stdout)
            time.sleep(0.12)
            # The last few frames only: what changed long ago (a window settling) is left out.
            found = _blink(frames[-8:], w, h) if len(frames) >= 4 else None
            if found:
                x, top, bottom = found
                return x + x0, top + y0, bottom + y0
        return None


def _blink(frames, width, height):
    """The one group of at most 3 adjacent columns whose pixels changed between frames over an
    upright run, when nothing else changed: (x, top, bottom) in the frames, else None."""
    changed = {}  # column -> rows
    for a, b in zip(frames, frames[1:]):
        if a == b or len(a) != width * height or len(b) != width * height:
            continue
        for row in range(height):
            start = row * width
            if a[start:start + width] == b[start:start + width]:
                continue
            for col in range(width):
                if a[start + col] != b[start + col]:
                    changed.setdefault(col, set()).add(row)
    if not changed:
        return None
    columns = sorted(changed)
    groups = [[columns[0]]]
    for col in columns[1:]:
        if col - groups[-1][-1] <= 1:
            groups[-1].append(col)
        else:
            groups.append([col])
    if len(groups) != 1 or len(groups[0]) > 3:
        return None
    rows = set().union(*(changed[c] for c in groups[0]))
    top, bottom = min(rows), max(rows)
    if bottom - top < 5 or len(rows) < (bottom - top + 1) * 0.8:
        return None
    return groups[0][0], top, bottom


class Image:
    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    @staticmethod
    def from_ppm(data):
        # Binary PPM: "P6", width, height, maximum value, each a token, then one whitespace byte.
        tokens = []
        i = 0
        while len(tokens) < 4:
            while data[i:i + 1].isspace():
                i += 1
            if data[i:i + 1] == b"#":
                while data[i:i + 1] != b"\n":
                    i += 1
                continue
            start = i
            while not data[i:i + 1].isspace():
                i += 1
            tokens.append(data[start:i])
        if tokens[0] != b"P6" or int(tokens[3]) != 255:
            raise Failure(f"unexpected screenshot format {tokens}")
        return Image(int(tokens[1]), int(tokens[2]), data[i + 1:])

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def save_png(self, path, env=None):
        """Writes the image as PNG next to the logs (for a person looking at a failure)."""
        header = f"P6 {self.width} {self.height} 255\n".encode()
        subprocess.run(["convert", "ppm:-", path], input=header + self.pixels, env=env,
                       capture_output=True, timeout=20)


def near(colour, expected, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


# ---- helper windows (run as a program) ----

def _gtk():
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("GdkX11", "3.0")
    # GdkX11 gives Gdk windows their X ids (get_xid).
    from gi.repository import Gtk, GdkX11  # noqa: F401
    return Gtk


def _dock(top):
    Gtk = _gtk()
    from gi.repository import Gdk
    screen_width = Gdk.Display.get_default().get_monitor(0).get_geometry().width
    window = Gtk.Window(title="dock")
    window.set_type_hint(Gdk.WindowTypeHint.DOCK)
    window.set_decorated(False)
    window.move(0, 0)
    window.set_default_size(screen_width, top)
    window.realize()
    xid = window.get_window().get_xid()
    strut = [0, 0, top, 0, 0, 0, 0, 0, 0, screen_width - 1, 0, 0]
    for name, values in (("_NET_WM_STRUT", strut[:4]), ("_NET_WM_STRUT_PARTIAL", strut)):
        subprocess.run(["xprop", "-id", str(xid), "-f", name, "32c", "-set", name,
                        ", ".join(str(v) for v in values)], check=True)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("ready", xid, flush=True)
    Gtk.main()


def _target(x, y, w, h, rgb):
    Gtk = _gtk()
    from gi.repository import Gdk
    window = Gtk.Window(title="target")
    window.set_decorated(False)
    window.move(x, y)
    window.set_default_size(w, h)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    css = Gtk.CssProvider()
    css.load_from_data(f"window {{ background: rgb({rgb}); }}".encode())
    window.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    def press(_widget, event):
        print(f"press {int(event.x_root)} {int(event.y_root)}", flush=True)
        return True

    def mapped(_widget, _event):
        print("ready", window.get_window().get_xid(), flush=True)
        return False

    window.connect("button-press-event", press)
    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


def _composited():
    _gtk()
    from gi.repository import Gdk
    print("composited" if Gdk.Screen.get_default().is_composited() else "not composited")


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "dock":
        _dock(int(sys.argv[sys.argv.index("--top") + 1]))
    elif kind == "composited":
        _composited()
    elif kind == "target":
        x, y, w, h = (int(v) for v in sys.argv[2:6])
        _target(x, y, w, h, sys.argv[6])
    else:
        sys.exit(f"unknown helper {kind}")
