"""Keyboard safety on a real X11 desktop: the key tap never waits for the main thread, and a lost
X connection neither freezes the keyboard nor ends the application.

Starts the built application with the test page in pages/hotkeys (Shift+A is bound; its hook logs
"e2e next gun") on a private Xvfb desktop with mousepad in front, whose text is read through
AT-SPI. It shows that:

- while "vantrel.stall" keeps the main thread busy for a second, unbound keys typed with xdotool
  are in mousepad before the stall ends; the bound Shift+A pressed among them never reaches
  mousepad, and its hook runs after the stall;
- when the server cuts the tap's own X connection (XKillClient on a resource of that connection,
  which the tap names in its debug log), the application lives on; no grab is left behind
  (another client can grab the keyboard, and unbound keys reach mousepad); and the tap re-arms
  on a new connection: Shift+A is swallowed and reported again, once per press;
- a bound chord that another client already holds (Shift+M, grabbed by the test before the
  application starts) is named in the tap's debug log, and the other chords still work.
"""

import ctypes
import ctypes.util
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import TOOLS, start, web_lines  # noqa: E402

CONNECTION = re.compile(r"\] 키 탭 X 연결 (0x[0-9a-f]+)$")
LOST = "] 키 탭 X 연결 끊김 — 다시 연다"
GUN = "e2e next gun"
HELD = "] 단축키 잡기 실패 1건 (다른 프로그램이 잡고 있음): Shift+M"
SHIFT_MASK = 1


class X:
    """A connection of the test's own to the desktop, through libX11."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XKillClient.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.lib.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XStringToKeysym.restype = ctypes.c_ulong
        self.lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open {display}")

    def kill_client(self, resource):
        self.lib.XKillClient(self.display, resource)
        self.lib.XSync(self.display, 0)

    def grab_key(self, name, modifiers):
        """A passive grab of the key `name` with exactly `modifiers` on the root window."""
        root = self.lib.XDefaultRootWindow(self.display)
        keycode = self.lib.XKeysymToKeycode(self.display, self.lib.XStringToKeysym(name.encode()))
        self.lib.XGrabKey(self.display, keycode, modifiers, root, 0, 1, 1)  # async, async
        self.lib.XSync(self.display, 0)

    def can_grab_keyboard(self):
        """True when the keyboard is free: no other client holds it, nothing is frozen."""
        root = self.lib.XDefaultRootWindow(self.display)
        status = self.lib.XGrabKeyboard(self.display, root, 0, 1, 1, 0)  # async, CurrentTime
        if status == 0:  # GrabSuccess
            self.lib.XUngrabKeyboard(self.display, 0)
        self.lib.XSync(self.display, 0)
        return status == 0

    def close(self):
        self.lib.XCloseDisplay(self.display)


def connections(app):
    return [m.group(1) for line in app.stderr().splitlines()
            if (m := CONNECTION.search(line))]


def line_index(app, needle, nth=0):
    found = [i for i, line in enumerate(app.stderr().splitlines()) if needle in line]
    return found[nth] if len(found) > nth else None


def check_held_chord(check):
    wait_for("the tap to name the chord another client holds",
             lambda: HELD in check.app.stderr() or not check.app.running())
    if not check.app.running():
        raise Failure("the application ended early\n" + check.app.describe())
    print("ok: the chord another client holds was named in the log: " + HELD)


def check_stall(check, notify):
    stalls = len([line for line in check.app.stderr().splitlines() if line.endswith("] stall 1s")])
    guns = len(web_lines(check.app, GUN))
    notify("vantrel.stall")
    wait_for("the main thread to stall",
             lambda: line_index(check.app, "] stall 1s", stalls) is not None, interval=0.01)
    check.desk.run(["xdotool", "type", "--delay", "20", "ab"])
    check.key("shift+a")
    check.desk.run(["xdotool", "type", "--delay", "20", "cd"])
    check.lands("abcd", "keys typed while the main thread is stalled", timeout=10)
    # Read after the keys landed: the stall had not ended when they did.
    if line_index(check.app, "] stall done", stalls) is not None:
        raise Failure("the keys reached mousepad only after the main thread was free again:\n"
                      + check.app.stderr())
    if len(web_lines(check.app, GUN)) != guns:
        raise Failure("a hook ran while the main thread was stalled")
    check.logged(GUN, guns + 1, "the hook of Shift+A pressed during the stall")
    done = line_index(check.app, "] stall done", stalls)
    gun = line_index(check.app, "[web] " + GUN, guns)
    if done is None or gun is None or gun < done:
        raise Failure("the hook of Shift+A did not come after the stall:\n" + check.app.stderr())
    # Keys arrive in order: had Shift+A leaked, it would be in front of this one.
    check.key("w")
    check.lands("w", "the key after the stall")
    print("ok: while the main thread was stalled unbound keys reached mousepad at once, the bound "
          "Shift+A was swallowed, and its hook ran after the stall")


def check_lost_connection(check, x):
    ids = connections(check.app)
    if not ids:
        raise Failure("the tap did not name its connection:\n" + check.app.stderr())
    guns = len(web_lines(check.app, GUN))
    x.kill_client(int(ids[-1], 16))
    wait_for("the tap to notice its lost connection",
             lambda: LOST in check.app.stderr() or not check.app.running())
    wait_for("the tap to open a new connection",
             lambda: len(connections(check.app)) > len(ids) or not check.app.running())
    if not check.app.running():
        raise Failure("the application ended with the tap's connection\n"
                      + check.app.describe())
    if not x.can_grab_keyboard():
        raise Failure("the keyboard is held or frozen after the tap lost its connection")
    check.focus_editor()
    check.key("e")
    check.lands("e", "an unbound key after the tap lost its connection")
    check.key("shift+a")
    check.logged(GUN, guns + 1, "the hook of Shift+A on the tap's new connection")
    check.key("w")
    check.lands("w", "the key after Shift+A on the new connection")
    if len(web_lines(check.app, GUN)) != guns + 1:
        raise Failure("Shift+A on the new connection was reported "
                      f"{len(web_lines(check.app, GUN)) - guns} times")
    if not check.app.running():
        raise Failure("the application ended after the tap re-armed\n" + check.app.describe())
    print("ok: the application outlived the tap's lost X connection; the keyboard was free at "
          "once, and the tap re-armed on a new connection (Shift+A swallowed, reported once)")


def run_checks(args):
    tool = os.path.join(args.build, "vantrel-notify")

    with Desktop(accessibility=True) as desk:
        x = None
        try:
            def notify(name):
                result = subprocess.run([tool, name], env=desk.env, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=20)
                if result.returncode != 0:
                    raise Failure(f"vantrel-notify {name} exited {result.returncode}: "
                                  f"{result.stderr.decode(errors='replace')}")

            x = X(desk.display)
            x.grab_key("m", SHIFT_MASK)
            check = start(desk, args)
            check_held_chord(check)
            check.key("q")
            check.lands("q", "an unbound key to reach mousepad")
            check_stall(check, notify)
            check_lost_connection(check, x)
        finally:
            if x is not None:
                x.close()


def main():
    return run_test("keyboard safety", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-notify"))


if __name__ == "__main__":
    sys.exit(main())
