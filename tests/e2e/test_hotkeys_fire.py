"""Hotkeys and firing on a real X11 desktop.

Starts the built application with the test page in pages/hotkeys (which binds a few chords and
answers them with shots from its shots.json) on a private Xvfb desktop with openbox, a
compositing manager and the accessibility bus, and mousepad as the application in front. The
text in mousepad is read through AT-SPI, polling until it lands. It shows that:

- a bound chord pressed with xdotool never reaches mousepad and the page's hook runs once per
  press, also with Caps Lock on and while the key is held and repeats; an unbound key reaches
  mousepad;
- while the page holds the keyboard (the tap is paused) a bound chord reaches mousepad;
- a pasted shot and a typed shot land exactly, with Tab and Return after; the paste's own
  Control-V passes although Control-V is bound, and so do typed characters that make bound
  chords;
- a typed shot of Hangul, emoji with ZWJ sequences and skin tones and combining marks lands
  exactly, and so do 200 distinct Hangul syllables (their time and the desktop's CPU time are
  printed);
- `__gunShotAt` reports a point inside mousepad's caret rectangle as AT-SPI gives it.

Run as `test_hotkeys_fire.py atspi` (on the desktop's session bus) it is the AT-SPI reader: for
each line "text" on standard input it prints one JSON line with mousepad's text, caret offset
and the caret's character extents in screen coordinates.
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop  # noqa: E402
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xprop", "xwininfo", "mousepad")
PAGE = os.path.join(HERE, "pages", "hotkeys")
WEB = "[web] "


# ---- the AT-SPI reader (runs on the desktop) ----

def _atspi_reader():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def find_text(node, depth=0):
        if node is None or depth > 40:
            return None
        try:
            if node.get_role() == Atspi.Role.TEXT and "Text" in node.get_interfaces():
                return node
            for i in range(node.get_child_count()):
                found = find_text(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
        except Exception:  # an element that went away
            return None
        return None

    text = None
    for line in sys.stdin:
        reply = {}
        if text is None:
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_name() == "mousepad":
                    text = find_text(app)
        if text is not None:
            try:
                count = Atspi.Text.get_character_count(text)
                caret = Atspi.Text.get_caret_offset(text)
                rect = Atspi.Text.get_character_extents(text, caret, Atspi.CoordType.SCREEN)
                reply = {"text": Atspi.Text.get_text(text, 0, count), "caret": caret,
                         "extents": [rect.x, rect.y, rect.width, rect.height]}
            except Exception as error:  # noqa: BLE001 - reported to the test
                reply = {"error": str(error)}
                text = None
        print(json.dumps(reply), flush=True)


class Reader:
    """The AT-SPI reader as a child process on the desktop."""

    def __init__(self, desk):
        self.process = desk.spawn("atspi-reader", [PYTHON, os.path.abspath(__file__), "atspi"],
                                  stdin=subprocess.PIPE)
        self.stdout = open(self.process.stdout_path, "rb")

    def read(self):
        self.process.popen.stdin.write(b"text\n")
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
        return json.loads(line)

    def text(self):
        return self.read().get("text")


# ---- the desktop side ----

def make_bundle(build, source, root):
    """A copy of the built application whose page is pages/hotkeys, with the shared key table."""
    bundle = os.path.join(root, "bundle")
    os.makedirs(bundle)
    shutil.copy2(os.path.join(build, "vantrel"), bundle)
    shutil.copytree(os.path.join(build, "resources"), os.path.join(bundle, "resources"))
    renderer = os.path.join(bundle, "resources", "web", "renderer")
    shutil.rmtree(renderer)
    shutil.copytree(PAGE, renderer)
    shutil.copy2(os.path.join(source, "web", "renderer", "keytable.json"), renderer)
    return os.path.join(bundle, "vantrel")


def web_lines(app, prefix):
    return [line[len(WEB):] for line in app.stderr().splitlines()
            if line.startswith(WEB + prefix)]


def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Check:
    def __init__(self, desk, app, editor, reader):
        self.desk = desk
        self.app = app
        self.editor = editor
        self.reader = reader
        self.expected = ""

    def key(self, *keys):
        self.desk.run(["xdotool", "key", *keys])

    def chord(self, *keysyms):
        """A hotkey for a shot that types across keyboard groups (see desktop.xtest_chord)."""
        desktop.xtest_chord(self.desk.display, *keysyms)

    def editor_window(self):
        out = self.desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.editor.pid)],
                            check=False)
        windows = out.split()
        return windows[0] if windows else None

    def focus_editor(self):
        window = wait_for("mousepad's window", self.editor_window)
        self.desk.run(["xdotool", "windowactivate", "--sync", str(window)])
        wait_for("mousepad to be the active window",
                 lambda: self.desk.run(["xdotool", "getactivewindow"]).strip() == window,
                 timeout=10)

    def lands(self, added, what, timeout=20):
        """Waits until mousepad holds everything so far plus `added`."""
        self.expected += added
        seen = []

        def landed():
            seen.append(self.reader.text())
            return seen[-1] == self.expected

        try:
            wait_for(what, landed, timeout=timeout, interval=0.05)
        except Failure:
            raise Failure(f"{what}: mousepad holds {seen[-1]!r}, expected {self.expected!r}") \
                from None

    def logged(self, prefix, count, what, timeout=15):
        wait_for(what, lambda: len(web_lines(self.app, prefix)) >= count, timeout=timeout)

    def shots_at(self):
        return [line.split()[3:5] for line in web_lines(self.app, "e2e shot at ")]


def check_keys(check):
    check.key("q")
    check.lands("q", "an unbound key to reach mousepad")
    check.key("shift+a")
    check.logged("e2e next gun", 1, "the hook of Shift+A")
    check.key("Caps_Lock", "shift+a", "Caps_Lock")
    check.logged("e2e next gun", 2, "the hook of Shift+A with Caps Lock on")
    # Held past the keyboard's repeat delay: the repeats are swallowed and not reported. (A
    # leaves before Shift: a repeat of A after Shift let go would rightly be a plain "a".)
    check.desk.run(["xdotool", "keydown", "shift+a", "sleep", "1.2", "keyup", "a", "keyup",
                    "shift"])
    # Keys arrive in order: had a bound chord leaked, it would be in front of this one.
    check.key("w")
    check.lands("w", "the key after the bound chords")
    if len(web_lines(check.app, "e2e next gun")) != 3:
        raise Failure(f"Shift+A pressed three times (once held) was reported "
                      f"{len(web_lines(check.app, 'e2e next gun'))} times")
    # The same hold of an unbound key repeats it.
    check.desk.run(["xdotool", "keydown", "e", "sleep", "1.2", "keyup", "e"])
    check.key("w")

    def repeated():
        text = check.reader.text() or ""
        return text.startswith(check.expected + "ee") and text.endswith("w") and text

    check.expected = wait_for("the held key's repeats", repeated)
    print("ok: bound Shift+A (also with Caps Lock on, and held while the keyboard repeats it) ran "
          "the page's hook once per press and never reached mousepad; unbound keys did")


def check_paused(check):
    check.key("shift+n")
    check.logged("e2e grabbed", 1, "the page to hold the keyboard")
    check.focus_editor()
    check.key("shift+a")
    check.lands("A", "a bound chord to reach mousepad while the tap is paused")
    if len(web_lines(check.app, "e2e next gun")) != 3:
        raise Failure("a bound chord ran the page's hook while the tap was paused")
    check.logged("e2e released", 1, "the page to let go of the keyboard", timeout=15)
    check.focus_editor()
    print("ok: while the page held the keyboard a bound chord reached mousepad")


def check_shot(check, shots, slot, key, after, what):
    hooks = len(web_lines(check.app, "e2e trigger")) + len(web_lines(check.app, "e2e next gun"))
    fired = len(web_lines(check.app, "e2e fire "))
    check.key(key)
    check.logged(f"e2e fire {slot}", 1, f"the page to fire shot {slot}")
    check.lands(shots[slot]["text"] + after, what)
    # The shot's own keys pass the tap even where they make a bound chord (Control-V for the
    # paste, Shift+A and Shift+Z in the typed text).
    if len(web_lines(check.app, "e2e trigger")) + len(web_lines(check.app, "e2e next gun")) \
            != hooks or len(web_lines(check.app, "e2e fire ")) != fired + 1:
        raise Failure(f"the keys of shot {slot} were taken for bound chords:\n" +
                      check.app.stderr())


def check_shots(check, shots):
    check_shot(check, shots, "1", "shift+z", "\t", "the pasted shot and its Tab")
    # Its Tab waited until mousepad had been served the text, and the log says it was read.
    if "발사 붙여넣기" not in check.app.stderr() or "아무도 읽지 않음" in check.app.stderr():
        raise Failure("the pasted shot's log line does not say mousepad read it:\n" +
                      check.app.stderr())
    print("ok: the pasted shot landed exactly with its Tab, its Control-V passing the bound "
          "Control-V")
    check_shot(check, shots, "2", "shift+x", "\n", "the typed shot and its Return")
    print("ok: the typed shot landed exactly with its Return, its Shift+A and Shift+Z passing "
          "although bound")
    check_shot(check, shots, "3", "shift+c", "", "the typed Hangul, emoji and combining marks")
    print("ok: Hangul, emoji with ZWJ and skin tone and combining marks were typed exactly")


def check_caret(check, shots):
    """`__gunShotAt` gets a point in the caret rectangle that AT-SPI gives for mousepad.

    A probe slower than 40 ms (mousepad busy, a loaded machine) rightly falls back to the
    pointer and silences the locator for 2 s; such a shot is tried again after the quiet period.
    """
    for attempt in range(3):
        before = check.reader.read()
        count = len(check.shots_at())
        check.key("shift+m")
        check.logged("e2e shot at ", count + 1, "the landing report")
        check.lands(shots["5"]["text"], "the shot that reports its landing point")
        x, y = (float(v) for v in check.shots_at()[count])
        targets = [line for line in check.app.stderr().splitlines() if "] 과녁 " in line]
        if "과녁 마우스" in targets[-1]:
            time.sleep(2.2)
            continue
        ex, ey, ew, eh = before["extents"]
        # The overlay covers the screen from its top-left corner: page points are screen points.
        if not (ex - 1 <= x <= ex + ew + 1 and ey <= y <= ey + eh):
            raise Failure(f"the shot was reported at ({x}, {y}), outside the caret rectangle "
                          f"{before['extents']} that AT-SPI gives for offset {before['caret']}")
        print(f"ok: the landing point ({x:.0f}, {y:.0f}) reported to the page is inside the caret "
              f"rectangle {before['extents']} (attempt {attempt + 1})")
        return
    raise Failure("three shots in a row were placed at the pointer, not at the text caret:\n" +
                  check.app.stderr())


def check_long_hangul(check, shots, desk):
    watched = {p.name: p.pid for p in desk.processes if p.name in ("Xvfb", "openbox")}
    watched["mousepad"] = check.editor.pid

    def cpu():
        return {name: cpu_seconds(pid) for name, pid in watched.items()}

    def spent(since, until):
        return ", ".join(f"{name} {until[name] - since[name]:.2f}" for name in watched)

    before = cpu()
    start = time.monotonic()
    check.chord("Shift_L", "b")
    check.lands(shots["4"]["text"], "200 typed Hangul syllables", timeout=30)
    landed = time.monotonic() - start
    at_landing = cpu()
    time.sleep(2.0)  # what the desktop still spends once the text is in
    print(f"ok: 200 distinct Hangul syllables typed exactly in {landed:.2f} s (hotkey to the last "
          f"syllable in mousepad); CPU seconds during the shot: {spent(before, at_landing)}; "
          f"in the 2 s after: {spent(at_landing, cpu())}")


def start(desk, args):
    """Vantrel with the test page, its hotkeys bound, and mousepad in front: the Check to use."""
    bundle = make_bundle(args.build, args.source, desk.root)
    app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
    wait_for("the page to bind its hotkeys",
             lambda: web_lines(app, "e2e hotkeys ready") or not app.running(), timeout=30)
    wait_for("the key tap to run with the page's hotkeys",
             lambda: "단축키 9개, 탭 true" in app.stderr() or not app.running(), timeout=10)
    if not app.running():
        raise Failure("the application ended early")
    # A private HOME and in-memory settings: nothing from an earlier run comes back.
    editor = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                        env={"GSETTINGS_BACKEND": "memory"})
    reader = Reader(desk)
    wait_for("mousepad's text through AT-SPI", lambda: reader.text() == "", timeout=30)
    check = Check(desk, app, editor, reader)
    check.focus_editor()
    return check


def run_checks(args):
    with open(os.path.join(PAGE, "shots.json"), encoding="utf-8") as f:
        shots = json.load(f)

    with Desktop(accessibility=True) as desk:
        check = start(desk, args)
        check_keys(check)
        check_paused(check)
        check_caret(check, shots)
        check_shots(check, shots)
        check_long_hangul(check, shots, desk)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "atspi":
        _atspi_reader()
        return 0
    return run_test("hotkeys and firing", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
