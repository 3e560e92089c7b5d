"""Pasted shots land in editors and terminals alike, in any keyboard layout.

Starts the built application with the test page in pages/paste_targets (F5, F6 and F7 fire one
pasted shot each, F8 lets a paste through; Control+V, Control+Shift+V and Shift+Insert are bound
as well) on a private Xvfb desktop, with four applications that paste in different ways: mousepad
(GTK 3) and featherpad (Qt 5), read through AT-SPI, and xterm and xfce4-terminal (VTE), each
running `cat` into a file. For every keyboard layout of the table (us, us dvorak, de, ru with us,
ru alone) each application gets an ASCII, a Hangul and a multi-line shot, and at the end a paste
let through of what another application copied. It shows that:

- every shot lands exactly in every application and layout; the table of cells, with the chord
  each paste used, is printed;
- the shots' chords pass the key tap although each of them is bound, while the same chords
  pressed by the user are taken;
- the text PRIMARY held before is still there afterwards (terminals of the xterm kind paste
  PRIMARY, so a shot lends it), and the clipboard holds the last shot's text as before (and the
  user's copy after a paste let through);
- when PRIMARY's owner does not answer, a shot into xterm pastes nothing, says so in the debug
  log within about a second, and leaves PRIMARY with its owner.

Run as `test_paste_targets.py atspi` (on the desktop's session bus) it is the AT-SPI reader: for
each line with an application's name on standard input it prints one JSON line with the text of
that application's editable text. Run as `test_paste_targets.py silent-primary` it takes PRIMARY
and never answers for it (printing its window); as `test_paste_targets.py primary-owner` it prints
PRIMARY's owner.
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon", "xdotool", "xprop", "setxkbmap", "xclip", "mousepad",
         "featherpad", "xterm", "xfce4-terminal")
PAGE = os.path.join(HERE, "pages", "paste_targets")
WEB = "[web] "

# slot -> (column, text); slot n is fired by F(n + 4).
SHOTS = {
    "1": ("ascii", "paste-ok AZ az 123 @~"),
    "2": ("hangul", "한글 붙여넣기 ✓"),
    "3": ("lines", "first line\nsecond line\n  third, indented"),
}
KEYS = {"1": "F5", "2": "F6", "3": "F7"}
LAYOUTS = (
    ("us", ["-layout", "us"]),
    ("us dvorak", ["-layout", "us", "-variant", "dvorak"]),
    ("de", ["-layout", "de"]),
    ("ru,us", ["-layout", "ru,us"]),
    ("ru", ["-layout", "ru"]),
)
KEPT_PRIMARY = "the user's selection ✓"
COPIED = "copied elsewhere ✓\nand its second line"
SHOT_WAIT = 6.0


# ---- the AT-SPI reader (runs on the desktop) ----

def _atspi_reader():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def find_text(node, depth=0):
        if node is None or depth > 40:
            return None
        try:
            if "EditableText" in node.get_interfaces() and "Text" in node.get_interfaces():
                return node
            for i in range(node.get_child_count()):
                found = find_text(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
        except Exception:  # an element that went away
            return None
        return None

    found = {}
    for line in sys.stdin:
        name = line.strip()
        reply = {}
        if name not in found:
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and (app.get_name() or "").lower() == name:
                    text = find_text(app)
                    if text is not None:
                        found[name] = text
        text = found.get(name)
        if text is not None:
            try:
                count = Atspi.Text.get_character_count(text)
                reply = {"text": Atspi.Text.get_text(text, 0, count)}
            except Exception as error:  # noqa: BLE001 - reported to the test
                reply = {"error": str(error)}
                del found[name]
        print(json.dumps(reply), flush=True)


def _xlib():
    import ctypes
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + \
        [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                     ctypes.c_ulong]
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XFlush.argtypes = [ctypes.c_void_p]
    return x, x.XOpenDisplay(None)


XA_PRIMARY = 1


def _silent_primary():
    x, display = _xlib()
    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    x.XSetSelectionOwner(display, XA_PRIMARY, window, 0)
    x.XFlush(display)
    print(window, flush=True)
    time.sleep(3600)  # owning PRIMARY and reading no request


def _primary_owner():
    x, display = _xlib()
    print(x.XGetSelectionOwner(display, XA_PRIMARY))


class Reader:
    """The AT-SPI reader as a child process on the desktop."""

    def __init__(self, desk):
        self.process = desk.spawn("atspi-reader", [PYTHON, os.path.abspath(__file__), "atspi"],
                                  stdin=subprocess.PIPE)
        self.stdout = open(self.process.stdout_path, "rb")

    def text(self, name):
        self.process.popen.stdin.write(name.encode() + b"\n")
        self.process.popen.stdin.flush()
        deadline = time.monotonic() + 10
        line = b""
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or not self.process.running():
                raise Failure("the AT-SPI reader did not answer\n" + self.process.describe())
            chunk = self.stdout.readline()
            if not chunk:
                time.sleep(0.01)
            line += chunk
        return json.loads(line).get("text")


# ---- the applications ----

class Target:
    """One application that shots are pasted into, and how its text is read back."""

    def __init__(self, desk, reader, name):
        self.desk = desk
        self.reader = reader
        self.name = name
        self.process = None
        self.file = None

    def start(self):
        desk = self.desk
        if self.name in ("xterm", "xfce4-terminal"):
            # Without canonical input `cat` gets each byte at once; a pasted line break arrives
            # as a carriage return and becomes a line feed again.
            self.file = os.path.join(desk.root, f"{self.name}.txt")
            open(self.file, "w").close()
            command = f"stty -icanon -echo; exec cat > {self.file}"
            if self.name == "xterm":
                argv = ["xterm", "-e", "sh", "-c", command]
            else:
                # By default the terminal asks before it pastes more than one line, as it would
                # for the user's own paste; the test answers no dialogs.
                quiet_paste(desk.home)
                argv = ["xfce4-terminal", "--disable-server", "-x", "sh", "-c", command]
            self.process = desk.spawn(self.name, argv)
        elif self.name == "mousepad":
            # A private HOME and in-memory settings: nothing from an earlier run comes back.
            self.process = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                                      env={"GSETTINGS_BACKEND": "memory"})
        else:
            self.process = desk.spawn("featherpad", ["featherpad"],
                                      env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                                           "QT_ACCESSIBILITY": "1"})

    def ready(self):
        return self.window() and self.text() == ""

    def window(self):
        out = self.desk.run(["xdotool", "search", "--onlyvisible", "--pid",
                             str(self.process.pid)], check=False)
        windows = out.split()
        return windows[-1] if windows else None

    def focus(self):
        window = wait_for(f"{self.name}'s window", self.window)
        self.desk.run(["xdotool", "windowactivate", "--sync", window], check=False)
        wait_for(f"{self.name} to be the active window",
                 lambda: self.desk.run(["xdotool", "getactivewindow"],
                                       check=False).strip() == window, timeout=10)

    def text(self):
        if self.file:
            with open(self.file, "rb") as f:
                return f.read().decode("utf-8", "replace")
        return self.reader.text(self.name)


def quiet_paste(home):
    """xfce4-terminal's settings (its own file, and the settings service it reads first) with
    the question before a paste of several lines switched off."""
    channel = os.path.join(home, ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channel, exist_ok=True)
    with open(os.path.join(channel, "xfce4-terminal.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<channel name="xfce4-terminal" '
                'version="1.0">\n  <property name="misc-show-unsafe-paste-dialog" type="bool" '
                'value="false"/>\n</channel>\n')
    rc = os.path.join(home, ".config", "xfce4", "terminal")
    os.makedirs(rc, exist_ok=True)
    with open(os.path.join(rc, "terminalrc"), "w") as f:
        f.write("[Configuration]\nMiscShowUnsafePasteDialog=FALSE\n")


# ---- the checks ----

def web_lines(app, prefix):
    return [line[len(WEB):] for line in app.stderr().splitlines()
            if line.startswith(WEB + prefix)]


def chord_lines(app):
    return [line.split("] ", 1)[1] for line in app.stderr().splitlines()
            if "] 붙여넣기 키" in line]


def make_bundle(build, source, root):
    """A copy of the built application whose page is pages/paste_targets with the shots."""
    bundle = os.path.join(root, "bundle")
    os.makedirs(bundle)
    shutil.copy2(os.path.join(build, "vantrel"), bundle)
    shutil.copytree(os.path.join(build, "resources"), os.path.join(bundle, "resources"))
    renderer = os.path.join(bundle, "resources", "web", "renderer")
    shutil.rmtree(renderer)
    shutil.copytree(PAGE, renderer)
    shutil.copy2(os.path.join(source, "web", "renderer", "keytable.json"), renderer)
    with open(os.path.join(renderer, "shots.json"), "w", encoding="utf-8") as f:
        json.dump({slot: {"text": text, "how": "paste"} for slot, (_, text) in SHOTS.items()}, f)
    return os.path.join(bundle, "vantrel")


def paste(desk, app, target, key, text):
    """Presses `key` with `target` in front; the cell: (exact, chord used or "-")."""
    before = target.text()
    chords = len(chord_lines(app))
    desk.run(["xdotool", "key", key])
    expected = before + text
    seen = []

    def landed():
        seen.append(target.text())
        return seen[-1] == expected

    try:
        wait_for(f"{key} into {target.name}", landed, timeout=SHOT_WAIT, interval=0.05)
        exact = True
    except Failure:
        # Wrong text, or none: the rest is compared with what is there now.
        time.sleep(0.3)
        exact = False
        print(f"  {target.name}: expected {text!r} after {len(before)} characters, got "
              f"{target.text()[max(len(before) - 10, 0):]!r} from 10 characters before")
    used = chord_lines(app)[chords:]
    return exact, used[-1].split(" — ")[0].replace("붙여넣기 키 ", "") if used else "-"


def run_checks(args):
    with Desktop(accessibility=True) as desk:
        started = time.monotonic()
        bundle = make_bundle(args.build, args.source, desk.root)
        app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
        reader = Reader(desk)
        targets = [Target(desk, reader, name)
                   for name in ("mousepad", "featherpad", "xterm", "xfce4-terminal")]
        for target in targets:
            target.start()
        wait_for("the page to bind its hotkeys",
                 lambda: web_lines(app, "e2e hotkeys ready") or not app.running(), timeout=30)
        wait_for("the key tap to run with the page's hotkeys",
                 lambda: "단축키 7개, 탭 true" in app.stderr() or not app.running(), timeout=10)
        if not app.running():
            raise Failure("the application ended early")
        for target in targets:
            wait_for(f"{target.name} to start with no text", target.ready, timeout=30)

        # The user's selection, served by a program of its own until another owner takes it.
        selection = desk.spawn("xclip-primary", ["xclip", "-quiet", "-selection", "primary"],
                               stdin=subprocess.PIPE)
        selection.popen.stdin.write(KEPT_PRIMARY.encode())
        selection.popen.stdin.close()
        wait_for("the user's PRIMARY selection",
                 lambda: desk.run(["xclip", "-o", "-selection", "primary"],
                                  check=False) == KEPT_PRIMARY, timeout=10)

        # The chords applications paste with are bound: pressed by the user, the tap takes them.
        targets[0].focus()
        for chord in ("ctrl+v", "ctrl+shift+v", "shift+Insert"):
            desk.run(["xdotool", "key", chord])
        wait_for("the bound paste chords to be taken",
                 lambda: len(web_lines(app, "e2e taken")) == 3, timeout=10)
        if targets[0].text() != "":
            raise Failure(f"a bound chord reached mousepad: {targets[0].text()!r}")

        cells = {}
        for layout, options in LAYOUTS:
            desk.run(["setxkbmap", *options])
            for target in targets:
                target.focus()
                for slot, (column, text) in SHOTS.items():
                    cells[(target.name, layout, column)] = paste(desk, app, target, KEYS[slot],
                                                                 text)
        # As before, the clipboard holds the last shot's text.
        clipboard = desk.run(["xclip", "-o", "-selection", "clipboard"], check=False)
        if clipboard != SHOTS["3"][1]:
            raise Failure(f"the clipboard holds {clipboard!r}, not the last shot's text")

        # A paste let through pastes what the user copied in another application.
        copy = desk.spawn("xclip-clipboard", ["xclip", "-quiet", "-selection", "clipboard"],
                          stdin=subprocess.PIPE)
        copy.popen.stdin.write(COPIED.encode())
        copy.popen.stdin.close()
        wait_for("the user's copy", lambda: desk.run(["xclip", "-o", "-selection", "clipboard"],
                                                     check=False) == COPIED, timeout=10)
        for target in targets:
            target.focus()
            cells[(target.name, LAYOUTS[-1][0], "pass")] = paste(desk, app, target, "F8", COPIED)
        elapsed = time.monotonic() - started

        columns = [column for column, _ in SHOTS.values()] + ["pass"]
        print(f"{'target':16}{'layout':11}" + "".join(f"{c:30}" for c in columns))
        for target in targets:
            for layout, _ in LAYOUTS:
                row = [cells.get((target.name, layout, c)) for c in columns]
                print(f"{target.name:16}{layout:11}" +
                      "".join(f"{'-':30}" if cell is None else
                              f"{('exact ' if cell[0] else 'WRONG ') + cell[1]:30}"
                              for cell in row))
        print(f"({len(cells)} pastes, {elapsed:.0f} s from start)")

        wrong = [key for key, (exact, _) in cells.items() if not exact]
        if wrong:
            raise Failure(f"{len(wrong)} of {len(cells)} pastes did not land exactly: " +
                          ", ".join(" / ".join(key) for key in wrong))
        # Every paste was read by the application, through PRIMARY too, before the shot ended.
        if "아무도 읽지 않음" in app.stderr():
            raise Failure("a shot's log line says nobody read the pasted text:\n" + app.stderr())
        # xfce4-terminal's prompt before a paste of several lines is off in its settings here:
        # the log does not say that it may ask.
        if "여러 줄 붙여넣기" in app.stderr():
            raise Failure("the log says a terminal may ask before pasting, though its prompt is "
                          "off:\n" + app.stderr())
        print("ok: every shot landed exactly in mousepad, featherpad, xterm and xfce4-terminal in "
              "every layout, and so did a paste let through of another application's copy; each "
              "shot was read at once")

        taken = web_lines(app, "e2e taken")
        if len(taken) != 3:
            raise Failure(f"the shots' own chords were taken for bound chords: {taken}")
        print("ok: the shots' chords passed the key tap although bound; the same chords pressed "
              "by the user were taken")

        # PRIMARY comes back a moment after the terminal has read the shot.
        primary = []
        try:
            wait_for("PRIMARY to hold the user's selection again",
                     lambda: primary.append(desk.run(["xclip", "-o", "-selection", "primary"],
                                                     check=False)) or primary[-1] == KEPT_PRIMARY,
                     timeout=5)
        except Failure:
            raise Failure(f"PRIMARY holds {primary[-1]!r} after the shots, not the user's "
                          f"{KEPT_PRIMARY!r}") from None
        clipboard = desk.run(["xclip", "-o", "-selection", "clipboard"], check=False)
        if clipboard != COPIED:
            raise Failure(f"the clipboard holds {clipboard!r}, not the user's copy")
        print("ok: PRIMARY holds the user's selection again; the clipboard held the last shot's "
              "text after the shots, and the user's copy after the pastes let through")

        # An owner of PRIMARY that never answers: the shot into xterm cannot keep the user's
        # selection, so it leaves PRIMARY alone and pastes nothing.
        silent = desk.spawn("silent-primary", [PYTHON, os.path.abspath(__file__),
                                               "silent-primary"])
        owner = wait_for("the silent owner of PRIMARY", lambda: silent.stdout().strip())
        xterm = targets[2]
        xterm.focus()
        before = xterm.text()
        def refusals():
            return app.stderr().count("PRIMARY를 빌리지 못해")

        refused = refusals()
        desk.run(["xdotool", "key", "F5"])
        wait_for("the shot to give up on PRIMARY", lambda: refusals() > refused, timeout=5)
        time.sleep(0.5)
        if xterm.text() != before:
            raise Failure(f"xterm got {xterm.text()[len(before):]!r} although PRIMARY could not be "
                          "kept")
        if desk.run([PYTHON, os.path.abspath(__file__), "primary-owner"]).strip() != owner:
            raise Failure("PRIMARY was taken from its owner although its text could not be read")
        print("ok: with PRIMARY's owner silent, the shot into xterm pasted nothing, said so, and "
              "left PRIMARY with its owner")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "atspi":
        _atspi_reader()
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "silent-primary":
        _silent_primary()
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "primary-owner":
        _primary_owner()
        return 0
    return run_test("paste targets", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
