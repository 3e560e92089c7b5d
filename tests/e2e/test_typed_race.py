"""Typed shots land whole in applications that read keys at their own pace: xterm and Chromium.

Starts the built application with the test page in pages/race on a private Xvfb desktop. Its
Ctrl+Alt+2 types "a123b" (the chord's own key is in the text) and its Shift+B types five Hangul
syllables not typed before, so that every such shot changes the keymap; the Ctrl+Alt+2 shot
ends with Return. Both chords are pressed with `xdotool key`, whose keys go down and up at once. It shows
that:

- in xterm (running `cat` into a file), Ctrl+Alt+2 shots land as "a123b" every time;
- in Chromium (a local page whose textarea is read through AT-SPI; Chromium offers it to
  assistive clients when ACCESSIBILITY_ENABLED is set), 50 consecutive Hangul shots
  land exactly, and so do Ctrl+Alt+2 shots.

Run as `test_typed_race.py atspi` (on the desktop's session bus) it is the AT-SPI reader of the
textarea: for each line on standard input it prints one JSON line with the textarea's text.
"""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import PYTHON, Desktop, Failure, make_bundle, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xterm", "chromium")
PAGE = os.path.join(HERE, "pages", "race")
WEB = "[web] "
CHORD_SHOTS = 8
HANGUL_SHOTS = 50
TEXTAREA = ("<!doctype html><meta charset='utf-8'><title>race</title>"
            "<textarea id='t' autofocus rows='20' cols='60'></textarea>")


def _atspi_reader():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def find(node, depth=0):
        if node is None or depth > 60:
            return None
        try:
            if "Text" in node.get_interfaces() and \
                    (node.get_attributes() or {}).get("tag") == "textarea":
                return node
            for i in range(node.get_child_count()):
                found = find(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
        except Exception:  # an element that went away
            return None
        return None

    area = None
    for _line in sys.stdin:
        reply = {}
        if area is None:
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and "chrom" in (app.get_name() or "").lower():
                    area = find(app)
        if area is not None:
            try:
                reply = {"text": Atspi.Text.get_text(area, 0, Atspi.Text.get_character_count(area))}
            except Exception as error:  # noqa: BLE001 - reported to the test
                reply = {"error": str(error)}
                area = None
        print(json.dumps(reply), flush=True)


class Reader:
    def __init__(self, desk):
        self.process = desk.spawn("atspi-reader", [PYTHON, os.path.abspath(__file__), "atspi"],
                                  stdin=subprocess.PIPE)
        self.stdout = open(self.process.stdout_path, "rb")

    def text(self):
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
        return json.loads(line).get("text")


def web_lines(app, prefix):
    return [line[len(WEB):] for line in app.stderr().splitlines()
            if line.startswith(WEB + prefix)]


def window_of(desk, pid=None, name=None):
    argv = ["xdotool", "search", "--onlyvisible"] + (["--pid", str(pid)] if pid else
                                                      ["--name", name])
    windows = desk.run(argv, check=False).split()
    return windows[-1] if windows else None


def focus(desk, window):
    desk.run(["xdotool", "windowactivate", "--sync", window])
    wait_for("the target to be the active window",
             lambda: desk.run(["xdotool", "getactivewindow"]).strip() == window, timeout=10)


class Shots:
    def __init__(self, desk, app):
        self.desk, self.app = desk, app

    def fire(self, chord, slot):
        """Presses `chord`; returns the text the page fired."""
        before = len(web_lines(self.app, f"e2e fire {slot} "))
        self.desk.run(["xdotool", "key", chord])
        lines = wait_for("the page to fire", lambda: (
            lambda now: now if len(now) > before else None)(
                web_lines(self.app, f"e2e fire {slot} ")), timeout=10, interval=0.01)
        # The log line of the shot is written once its keys were sent.
        done = len([line for line in self.app.stderr().splitlines() if "] 발사 타자" in line])
        wait_for("the shot's keys", lambda: len(
            [line for line in self.app.stderr().splitlines() if "] 발사 타자" in line]) > done - 1,
            timeout=10, interval=0.01)
        return lines[-1].split(" ", 3)[3]


def settle(read, expected, what, timeout=10):
    """Waits until `read()` gives `expected`; a textarea that ends with a line break shows one
    more through AT-SPI."""
    seen = []

    def landed():
        seen.append(read())
        return seen[-1] == expected or (expected.endswith("\n") and seen[-1] == expected + "\n")

    try:
        wait_for(what, landed, timeout=timeout, interval=0.02)
    except Failure:
        raise Failure(f"{what}: the target holds {seen[-1]!r}, expected {expected!r}") from None


def check_xterm(desk, shots):
    out = os.path.join(desk.root, "xterm.txt")
    term = desk.spawn("xterm", ["xterm", "-T", "race-xterm", "-e", "sh", "-c",
                                f"stty -echo; exec cat > {out}"])
    window = wait_for("xterm's window", lambda: window_of(desk, pid=term.pid), timeout=20)
    focus(desk, window)
    wait_for("cat in xterm", lambda: os.path.exists(out), timeout=10)

    def read():
        with open(out, encoding="utf-8", errors="replace") as f:
            return f.read()
    expected = ""
    for i in range(CHORD_SHOTS):
        expected += shots.fire("ctrl+alt+2", 1) + "\n"
        settle(read, expected, f"Ctrl+Alt+2 shot {i + 1} in xterm")
    print(f"ok: {CHORD_SHOTS} Ctrl+Alt+2 shots landed in xterm as 'a123b'")
    desk.stop(term)


def check_chromium(desk, shots):
    page = os.path.join(desk.root, "race.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(TEXTAREA)
    profile = os.path.join(desk.root, "chromium")
    browser = desk.spawn("chromium", [
        "chromium", "--no-sandbox", "--force-renderer-accessibility", f"--user-data-dir={profile}",
        "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
        "--disable-features=Translate", f"--app=file://{page}"],
        env={"ACCESSIBILITY_ENABLED": "1"})
    window = wait_for("Chromium's window", lambda: window_of(desk, name="race"), timeout=60)
    # A reader sees the applications registered when it first looks: one is started anew until
    # Chromium's textarea is among them.
    readers = []

    def reader_found():
        if readers and readers[-1].text() == "":
            return readers[-1]
        if readers:
            desk.stop(readers[-1].process)
        readers.append(Reader(desk))
        return None
    reader = wait_for("the textarea through AT-SPI", reader_found, timeout=60, interval=1.0)
    focus(desk, window)
    expected = ""
    for i in range(HANGUL_SHOTS):
        expected += shots.fire("shift+b", 2)
        settle(reader.text, expected, f"Hangul shot {i + 1} of {HANGUL_SHOTS} in Chromium")
    print(f"ok: {HANGUL_SHOTS} consecutive Hangul shots, each with new syllables, landed exactly "
          "in Chromium's textarea")
    for i in range(CHORD_SHOTS):
        expected += shots.fire("ctrl+alt+2", 1) + "\n"
        settle(reader.text, expected, f"Ctrl+Alt+2 shot {i + 1} in Chromium")
    print(f"ok: {CHORD_SHOTS} Ctrl+Alt+2 shots landed in Chromium as 'a123b'")
    desk.stop(browser)


def run_checks(args):
    with open(os.path.join(PAGE, "main.js"), encoding="utf-8") as f:
        main_js = f.read()
    with open(os.path.join(PAGE, "index.html"), encoding="utf-8") as f:
        index = f.read()
    with open(os.path.join(args.source, "web", "renderer", "keytable.json"),
              encoding="utf-8") as f:
        keytable = f.read()
    with Desktop(accessibility=True) as desk:
        bundle = make_bundle(args.build, os.path.join(desk.root, "bundle"), pages={
            "renderer/index.html": index, "renderer/main.js": main_js,
            "renderer/keytable.json": keytable})
        app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
        wait_for("the page to bind its hotkeys",
                 lambda: web_lines(app, "e2e hotkeys ready") or not app.running(), timeout=30)
        wait_for("the key tap to run", lambda: "단축키 2개, 탭 true" in app.stderr()
                 or not app.running(), timeout=10)
        if not app.running():
            raise Failure("the application ended early")
        shots = Shots(desk, app)
        check_xterm(desk, shots)
        check_chromium(desk, shots)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "atspi":
        _atspi_reader()
        return 0
    return run_test("typed race", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
