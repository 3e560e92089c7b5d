"""Typed shots with an input method composing Hangul.

On a private desktop with the accessibility bus, the built application (test page pages/hotkeys,
with a typed shot of its own) types into editors using the input method through their toolkit's
module: mousepad (GTK 3), gnome-text-editor (GTK 4) and a Chromium text area with ibus (the
Hangul engine), and mousepad, featherpad (Qt 5) and Chromium with fcitx5 (its Hangul input
method, which also serves ibus's clients). Each editor is tried in Hangul mode and in Latin mode. It shows
that:

- the typed shot of Latin letters, digits, symbols and Hangul lands exactly, where the input
  method would otherwise turn the Latin letters into jamo; into GTK 4 and Chromium under ibus,
  which reorder or lose keys the engine hands back, it is pasted instead and the debug log says
  so;
- the input method's mode is the same after the shot: keys typed afterwards compose Hangul in
  Hangul mode and stay Latin in Latin mode (and fcitx5 reports the same state and input method).

Run as `test_input_methods.py atspi NAME` (on the desktop's session bus) it is the AT-SPI reader:
for each line on standard input it prints one JSON line with the text of the first editable text
of the application NAME.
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
from test_hotkeys_fire import make_bundle, web_lines  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon", "xdotool", "gdbus", "mousepad", "gnome-text-editor",
         "featherpad", "chromium")
SHOT = "typed-ok AZ az 123 @~ 한글"
# What the keys g, k, s and a space give in each mode.
PROBE_KEYS = "gks "
PROBE = {"hangul": "한 ", "latin": "gks "}

# GTK 4's ibus module reorders quickly typed keys in Latin mode: there the shot is pasted.
# Chromium loses the first key the ibus engine hands back: there too.
PASTE = {("ibus", "gnome-text-editor"), ("ibus", "chromium")}
PASTED = "] 타자 대신 붙여넣기: "

EDITORS = {
    "mousepad": ["mousepad", "--disable-server"],
    "gnome-text-editor": ["gnome-text-editor", "--standalone", "--ignore-session"],
    "featherpad": ["featherpad"],
    # A page with a text area that has the focus; {root} is the desktop's folder.
    "chromium": ["chromium", "--no-sandbox", "--no-first-run", "--force-renderer-accessibility",
                 "--user-data-dir={root}/chromium", "--app=file://{root}/textarea.html"],
}
# The chord that fires the shot. Not one with Shift: the key tap takes the chord's key, and the
# application, seeing Shift pressed and released alone, may switch fcitx5 to its first input
# method (its default temporary switch).
CHORD = "ctrl+alt+x"

FCITX_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=hangul

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=hangul
Layout=

[GroupOrder]
0=Default
"""


# ---- the AT-SPI reader (runs on the desktop) ----

def _atspi_reader(name):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def find_text(node, depth=0):
        if node is None or depth > 60:
            return None
        try:
            if "Text" in node.get_interfaces() and \
                    node.get_state_set().contains(Atspi.StateType.EDITABLE):
                return node
            for i in range(node.get_child_count()):
                found = find_text(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
        except Exception:  # an element that went away
            return None
        return None

    text = None
    for _line in sys.stdin:
        reply = {}
        if text is None:
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and (app.get_name() or "").lower() == name:
                    text = find_text(app)
        if text is not None:
            try:
                count = Atspi.Text.get_character_count(text)
                reply = {"text": Atspi.Text.get_text(text, 0, count)}
            except Exception as error:  # noqa: BLE001 - reported to the test
                reply = {"error": str(error)}
                text = None
        print(json.dumps(reply), flush=True)


class Reader:
    def __init__(self, desk, name):
        self.process = desk.spawn(f"atspi-{name}", [PYTHON, os.path.abspath(__file__), "atspi",
                                                    name], stdin=subprocess.PIPE)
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


# ---- input methods ----

class Ibus:
    name = "ibus"
    module = "ibus"
    editors = ("mousepad", "gnome-text-editor", "chromium")

    def __init__(self, desk):
        self.desk = desk
        self.mode = "hangul"

    def start(self):
        self.desk.spawn("ibus-daemon", ["ibus-daemon", "--xim", "--panel=disable", "--replace"])
        wait_for("ibus to run the Hangul engine",
                 lambda: self.desk.run(["ibus", "engine", "hangul"], check=False) == "" and
                 self.desk.run(["ibus", "engine"], check=False).strip() == "hangul", timeout=30)

    def set_mode(self, mode):
        # The engine starts in Hangul mode (its initial mode) and keeps its mode from one window
        # to the next; Shift+Space switches it.
        if mode != self.mode:
            self.desk.run(["xdotool", "key", "shift+space"])
            self.mode = mode

    def state(self):
        return self.desk.run(["ibus", "engine"]).strip()


class Fcitx:
    name = "fcitx5"
    module = "fcitx"
    # Not gnome-text-editor: its fcitx5 input context does not reliably take the focus here.
    editors = ("mousepad", "featherpad", "chromium")

    def __init__(self, desk):
        self.desk = desk

    def call(self, method, *args):
        return self.desk.run(["gdbus", "call", "--session", "--dest", "org.fcitx.Fcitx5",
                              "--object-path", "/controller", "--method",
                              f"org.fcitx.Fcitx.Controller1.{method}", *args]).strip()

    def start(self):
        folder = os.path.join(self.desk.env["XDG_CONFIG_HOME"], "fcitx5")
        os.makedirs(folder)
        with open(os.path.join(folder, "profile"), "w", encoding="utf-8") as f:
            f.write(FCITX_PROFILE)
        self.desk.spawn("fcitx5", ["fcitx5", "--disable=classicui,notificationitem,kimpanel"])
        wait_for("fcitx5's controller", lambda: "(" in self.desk.run(
            ["gdbus", "call", "--session", "--dest", "org.fcitx.Fcitx5", "--object-path",
             "/controller", "--method", "org.fcitx.Fcitx.Controller1.State"], check=False),
            timeout=30)

    def set_mode(self, mode):
        # Until the editor's input context has the focus, there is nothing to switch.
        method = "Activate" if mode == "hangul" else "Deactivate"
        want = "(2,)" if mode == "hangul" else "(1,)"
        wait_for(f"fcitx5 in {mode} mode",
                 lambda: self.call(method) is not None and self.call("State") == want,
                 timeout=10)

    def state(self):
        return self.call("State") + " " + self.call("CurrentInputMethod")


# ---- the checks ----

def editor_window(desk, process):
    out = desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)], check=False)
    windows = out.split()
    return windows[-1] if windows else None


def focus(desk, process):
    window = wait_for("the editor's window", lambda: editor_window(desk, process))
    desk.run(["xdotool", "windowactivate", "--sync", window])
    wait_for("the editor to be the active window",
             lambda: desk.run(["xdotool", "getactivewindow"]).strip() == window, timeout=10)


def lands(reader, expected, what, timeout=15):
    seen = []

    def landed():
        seen.append(reader.text())
        return seen[-1] == expected

    try:
        wait_for(what, landed, timeout=timeout, interval=0.05)
    except Failure:
        raise Failure(f"{what}: the editor holds {seen[-1]!r}, expected {expected!r}") from None


def check_editor(desk, app, im, editor):
    argv = [arg.format(root=desk.root) for arg in EDITORS[editor]]
    process = desk.spawn(editor, argv,
                         env={"GSETTINGS_BACKEND": "memory", "GTK_IM_MODULE": im.module,
                              "QT_IM_MODULE": im.module, "XMODIFIERS": f"@im={im.name}",
                              "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    reader = Reader(desk, editor)
    wait_for(f"{editor}'s text through AT-SPI", lambda: reader.text() == "", timeout=30)
    focus(desk, process)
    expected = ""
    for mode in ("hangul", "latin"):
        im.set_mode(mode)
        desk.run(["xdotool", "type", "--delay", "150", PROBE_KEYS])
        expected += PROBE[mode]
        lands(reader, expected, f"{im.name} in {mode} mode before the shot ({editor})")
        before = im.state()
        fired = len(web_lines(app, "e2e fire 2"))
        pasted = app.stderr().count(PASTED)
        logged = app.stderr().count("] 발사 ")
        start = time.monotonic()
        desk.run(["xdotool", "key", CHORD])
        wait_for("the page to fire", lambda: len(web_lines(app, "e2e fire 2")) > fired)
        expected += SHOT
        lands(reader, expected, f"the typed shot with {im.name} in {mode} mode ({editor})")
        landed = time.monotonic() - start
        wait_for("the shot's log line", lambda: app.stderr().count("] 발사 ") > logged)
        if app.stderr().count(PASTED) - pasted != (1 if (im.name, editor) in PASTE else 0):
            raise Failure(f"the shot with {im.name} in {mode} mode into {editor} was "
                          f"{'typed' if (im.name, editor) in PASTE else 'pasted'}:\n" +
                          app.stderr())
        how = "pasted, as the log says," if (im.name, editor) in PASTE else "typed"
        after = im.state()
        if after != before:
            raise Failure(f"{im.name} was {before!r} before the shot and {after!r} after it")
        desk.run(["xdotool", "type", "--delay", "150", PROBE_KEYS])
        expected += PROBE[mode]
        lands(reader, expected, f"{im.name} still in {mode} mode after the shot ({editor})")
        print(f"ok: {editor} with {im.name} in {mode} mode: the typed shot was {how} and landed "
              f"exactly in "
              f"{landed:.2f} s and the mode was the same after it")
    desk.stop(process)


def check_input_method(args, kind):
    with Desktop(accessibility=True) as desk:
        # The Hangul engine of ibus starts in Hangul mode; every program shares these settings.
        desk.env["GSETTINGS_BACKEND"] = "keyfile"
        settings = os.path.join(desk.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as f:
            f.write("[org/freedesktop/ibus/engine/hangul]\ninitial-input-mode='hangul'\n")
        im = kind(desk)
        im.start()
        bundle = make_bundle(args.build, args.source, desk.root)
        with open(os.path.join(desk.root, "textarea.html"), "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>textarea</title><textarea autofocus></textarea>")
        renderer = os.path.join(os.path.dirname(bundle), "resources", "web", "renderer")
        with open(os.path.join(renderer, "shots.json"), "w", encoding="utf-8") as f:
            json.dump({"2": {"text": SHOT, "how": "type"}}, f, ensure_ascii=False)
        with open(os.path.join(renderer, "main.js"), encoding="utf-8") as f:
            page = f.read()
        binding = "{ id: 12, key: 7, shift: true }"
        if binding not in page:
            raise Failure("the test page no longer binds shot 2 to Shift+X")
        with open(os.path.join(renderer, "main.js"), "w", encoding="utf-8") as f:
            f.write(page.replace(binding, "{ id: 12, key: 7, meta: true, alt: true }"))
        app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
        wait_for("the page to bind its hotkeys",
                 lambda: web_lines(app, "e2e hotkeys ready") or not app.running(), timeout=30)
        if not app.running():
            raise Failure("the application ended early")
        for editor in im.editors:
            check_editor(desk, app, im, editor)


def missing_packages():
    """What this test needs beyond the desktop tools: the input methods and their GTK modules."""
    needed = {
        "ibus-daemon": shutil.which("ibus-daemon"),
        "ibus-hangul": os.path.exists("/usr/share/ibus/component/hangul.xml"),
        "fcitx5": shutil.which("fcitx5"),
        "fcitx5-hangul": any(os.path.exists(f"/usr/lib/{arch}/fcitx5/hangul.so")
                             for arch in ("x86_64-linux-gnu", "aarch64-linux-gnu")),
    }
    return [name for name, present in needed.items() if not present]


def run_checks(args):
    check_input_method(args, Ibus)
    check_input_method(args, Fcitx)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "atspi":
        _atspi_reader(sys.argv[2])
        return 0
    missing = missing_packages()
    if missing:
        print(f"SKIP: the input methods are not installed ({', '.join(missing)}; "
              "see scripts/install-deps)")
        return 77
    return run_test("input methods", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
