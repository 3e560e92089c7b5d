#!/usr/bin/env python3
"""A demonstration of Vantrel on a machine without a display.

Starts a private X11 desktop (Xvfb, openbox, xcompmgr, a session bus and the accessibility bus)
with mousepad in front, starts Vantrel there from a fresh HOME, presses the default trigger
hotkey Ctrl+Alt+Space like a user, prints the text that landed in mousepad (read through
AT-SPI) and saves a screenshot of the desktop with Vantrel's display. Every process it started
is ended by its process id when it is done, when something fails and on Ctrl-C.

    demo.py [--build DIR | --executable FILE] [--screenshot FILE]

It runs DIR/vantrel (the build tree, "build" by default) or the executable FILE, an installed
copy for one. The screenshot goes to DIR/artifacts/demo.png (with --executable, to
artifacts/demo.png in the current folder) unless --screenshot is given. Exit status 0 when a shot
landed, 1 otherwise.

Run as `demo.py --mousepad-text` on such a desktop it prints mousepad's text as one JSON line
({} while mousepad is not there yet).
"""

import argparse
import json
import os
import re
import shutil
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from desktop import PYTHON, Desktop, Failure, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "mousepad", "import",
         "convert")
TRIGGER = "ctrl+alt+space"  # the page's default trigger, Ctrl+Alt+Space
HOTKEYS_BOUND = re.compile(r"\] 단축키 \d+개, 탭 true$", re.M)


# ---- reading mousepad (runs on the demonstration's desktop) ----

def print_mousepad_text():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def text_of(node, depth=0):
        if node is None or depth > 40:
            return None
        if node.get_role() == Atspi.Role.TEXT:
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        for i in range(node.get_child_count()):
            found = text_of(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
        return None

    reply = {}
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "mousepad":
            try:
                text = text_of(app)
            except Exception:  # noqa: BLE001 - a window still being built
                text = None
            if text is not None:
                reply = {"text": text}
    print(json.dumps(reply), flush=True)


# ---- the demonstration ----

def say(text):
    print(text, flush=True)


def mousepad_text(desk):
    out = desk.run([PYTHON, os.path.abspath(__file__), "--mousepad-text"], check=False)
    try:
        return json.loads(out.strip().splitlines()[-1]).get("text")
    except (IndexError, ValueError):
        return None


def rows_differing(a, b, first_row=0):
    stride = a.width * 3
    return sum(a.pixels[i:i + stride] != b.pixels[i:i + stride]
               for i in range(first_row * stride, len(a.pixels), stride))


def still_screen(desk, timeout=15):
    """The screen once it has held still for a moment (the web view paints a little late)."""
    last = desk.screenshot()
    still = 0

    def settled():
        nonlocal last, still
        image = desk.screenshot()
        still = still + 1 if rows_differing(image, last) <= 2 else 0
        last = image
        return image if still >= 2 else None
    try:
        return wait_for("the screen to hold still", settled, timeout=timeout, interval=0.3)
    except Failure:
        return last


def start_mousepad(desk):
    # A private HOME (the desktop's) and in-memory settings: it restores nothing.
    editor = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                        env={"GSETTINGS_BACKEND": "memory"})

    def window():
        out = desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(editor.pid)],
                       check=False).split()
        return out[0] if out else None
    found = wait_for("mousepad's window", lambda: window() or not editor.running(), timeout=30)
    if not editor.running():
        raise Failure("mousepad ended early")
    wait_for("mousepad's text through the accessibility bus", lambda: mousepad_text(desk) == "",
             timeout=30, interval=0.3)
    return found


def start_vantrel(desk, binary):
    app = desk.spawn("vantrel", [binary], env={"VANTREL_DEBUG": "1"})
    wait_for("Vantrel to bind its hotkeys",
             lambda: HOTKEYS_BOUND.search(app.stderr()) or not app.running(), timeout=30)
    if not app.running():
        raise Failure("Vantrel ended early")
    return app


def activate(desk, window):
    desk.run(["xdotool", "windowactivate", "--sync", window])
    wait_for("mousepad to be in front",
             lambda: desk.run(["xdotool", "getactivewindow"]).strip() == window, timeout=10)


def landed_text(desk):
    """mousepad's text once something has landed and it has stopped changing."""
    seen = []

    def landed():
        seen.append(mousepad_text(desk))
        return len(seen) > 1 and seen[-1] and seen[-1] == seen[-2]
    wait_for("the shot to land in mousepad", landed, timeout=20, interval=0.3)
    return seen[-1]


def demonstrate(desk, binary, screenshot):
    say(f"Private desktop {desk.display}: Xvfb, openbox and xcompmgr, HOME {desk.home}")
    gtk = os.path.join(desk.env["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(gtk)
    with open(os.path.join(gtk, "settings.ini"), "w", encoding="utf-8") as f:
        # A steady text caret, so that the screenshot shows it.
        f.write("[Settings]\ngtk-cursor-blink=false\n")
    editor = start_mousepad(desk)
    say("mousepad is open and empty")
    before = desk.screenshot()

    start_vantrel(desk, binary)
    # The display sits in the bottom right corner: wait until it is painted.
    wait_for("Vantrel's display on the screen",
             lambda: rows_differing(desk.screenshot(), before, before.height - 140) > 20,
             timeout=30, interval=0.3)
    say("Vantrel is running from a fresh HOME with its first-run magazine and hotkeys")

    activate(desk, editor)
    desk.run(["xdotool", "key", "--clearmodifiers", TRIGGER])
    say("Pressed Ctrl+Alt+Space, the trigger, with mousepad in front")
    text = landed_text(desk)
    lines = text.split("\n")
    say("Text that landed in mousepad: " + "\n    ".join(lines))

    os.makedirs(os.path.dirname(screenshot) or ".", exist_ok=True)
    still_screen(desk).save_png(screenshot, env=desk.env)
    if not os.path.exists(screenshot):
        raise Failure(f"could not write the screenshot {screenshot}")
    say(f"Screenshot of the desktop with Vantrel's display: {screenshot}")


def run(args):
    if args.executable:
        binary = os.path.abspath(args.executable)
        artifacts = os.path.abspath("artifacts")
    else:
        build = os.path.abspath(args.build)
        binary = os.path.join(build, "vantrel")
        artifacts = os.path.join(build, "artifacts")
    if not os.path.isfile(binary) or not os.access(binary, os.X_OK):
        print(f"demo: no Vantrel at {binary}; build it first (make build)", file=sys.stderr)
        return 1
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"demo: missing desktop tools: {', '.join(missing)} (scripts/install-deps installs "
              "them)", file=sys.stderr)
        return 1
    screenshot = os.path.abspath(args.screenshot or os.path.join(artifacts, "demo.png"))

    say("No display: showing Vantrel on a private desktop instead")
    desk = Desktop(accessibility=True)
    try:
        desk.start()
        demonstrate(desk, binary, screenshot)
    except Failure as failure:
        print(f"demo: {failure}", file=sys.stderr)
        print(desk.describe(), file=sys.stderr)
        return 1
    finally:
        desk.close()
        say("Every process the demonstration started has ended")
    return 0


def main():
    if sys.argv[1:] == ["--mousepad-text"]:
        print_mousepad_text()
        return 0
    parser = argparse.ArgumentParser(description="Vantrel on a private desktop, for a machine "
                                                 "without a display.")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--build", default=os.path.join(SOURCE, "build"),
                       help="a build folder; its vantrel runs")
    which.add_argument("--executable", help="the Vantrel to run, an installed one for example")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    # Ctrl-C raises KeyboardInterrupt and a closed terminal ends Python normally: either way the
    # desktop is closed on the way out.
    signal.signal(signal.SIGHUP, lambda number, _frame: sys.exit(128 + number))
    try:
        return run(args)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
