"""The Wayland backend on a headless KDE Plasma compositor (KWin).

Starts `kwin_wayland --virtual` (a plain copy of it: the installed one carries a file capability
that a container may not allow; as an unprivileged user when run as root) with desktop entries
that grant KDE's fake input to the application and to the tests' keyboard, the application with
the hotkey test page, and mousepad as a native Wayland client read through AT-SPI. It shows that:

- the application reports every capability present;
- a bound chord (a KDE global shortcut the application registered) never reaches mousepad and
  the page's hook runs once; an unbound key reaches mousepad; while the page holds the keyboard
  a bound chord reaches the page instead, and once it lets go keys reach mousepad again;
- a pasted shot and a typed shot of the layout's characters land exactly with Tab and Return
  after, their own Ctrl+V and shifted letters passing although bound; one whose chord's Ctrl
  and Alt are still held while it is typed lands exactly too; a typed shot of Hangul,
  emoji and combining marks, which the layout cannot type, lands exactly by pasting, and the log
  says so;
- `__gunShotAt` reports a point inside mousepad's caret rectangle on the screen (AT-SPI's
  window-relative rectangle moved by the window's place, which a KWin script reports);
- a pasted shot into xfce4-terminal, a native Wayland client here, running `cat`, lands exactly
  with its Tab: the KWin script reports its resource class, which makes it a terminal that
  pastes with Control+Shift+V, and the debug log names the chord (foot, the terminal of the sway
  test, dies of SIGFPE as it starts under KWin's virtual output);
- a pasted shot into xterm under Xwayland lands exactly through Shift+Insert with the text lent
  to the primary selection, and the user's primary selection text is back afterwards; with an
  image only there, the shot is refused and nothing reaches xterm;
- a copy made in mousepad reaches the page exactly; a secret copy reaches it as "other" and its
  text is never asked for;
- the overlay is drawn above a fullscreen window (a screenshot through KWin's own screenshot
  interface goes to build/artifacts/) and passes a click through to the window below;
- the panel's hotkey opens the panel; while open the overlay takes a click over it, not the
  window below; Escape closes it and clicks pass through again; neither key reaches the window;
- once the application has ended, its shortcuts are gone and the chords reach mousepad again, and
  its script is out of KWin.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import PYTHON, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import check_shot  # noqa: E402
from test_wayland_sway import (BOX, check_caret, check_clipboard, check_drawn,  # noqa: E402
                               check_held_modifiers, check_keys, check_panel_hotkey,
                               check_pasted_into_terminal, check_pasted_into_xterm,
                               check_paused, check_unbound_on_exit, start, start_terminal)
from wayland_desktop import WaylandDesktop, as_unprivileged_user  # noqa: E402

TOOLS = ("kbuildsycoca5", "dbus-daemon", "mousepad", "xfce4-terminal", "Xwayland", "xterm")
KWIN = "/usr/bin/kwin_wayland"
PAGE = os.path.join(HERE, "pages", "hotkeys")
REPORT = ("vantrel: Wayland session; everything works; working: overlay (layer shell), hotkeys "
          "(KDE global shortcuts), typing (KDE fake input, the layout's characters; other texts "
          "pasted), paste (data control and KDE fake input), clipboard (data control), caret "
          "(AT-SPI and a KWin script)")


def check_shots(check, shots):
    check_shot(check, shots, "1", "shift+z", "\t", "the pasted shot and its Tab")
    print("ok: the pasted shot landed exactly with its Tab, its Ctrl+V passing the bound Ctrl+V")
    check_shot(check, shots, "2", "shift+x", "\n", "the typed shot and its Return")
    print("ok: the typed shot landed exactly with its Return, its Shift+A and Shift+Z passing "
          "although bound")
    check_shot(check, shots, "3", "shift+c", "", "the Hangul, emoji and combining marks")
    wait_for("the log to say the shot the layout cannot type was pasted",
             lambda: "타자 대신 붙여넣기" in check.app.stderr(), timeout=5)
    print("ok: Hangul, emoji with ZWJ and skin tone and combining marks, which the layout cannot "
          "type, landed exactly by pasting, and the log says so")


def check_terminal(check, shots):
    """A pasted shot into xfce4-terminal lands exactly, with the terminal's chord; once the
    terminal has gone, mousepad is in front again."""
    terminal, path = start_terminal(check.desk, "xfce4-terminal",
                                    ["xfce4-terminal", "--disable-server", "-x"])
    wait_for("xfce4-terminal to be the active window",
             lambda: check.desk.kwin_active_class() == "xfce4-terminal", timeout=20)
    check_pasted_into_terminal(check, shots, path, "xfce4-terminal")
    check.desk.stop(terminal)
    wait_for("mousepad to be the active window again",
             lambda: check.desk.kwin_active_class() == "mousepad", timeout=20)
    print("ok: the pasted shot landed exactly with its Tab in xfce4-terminal (resource class "
          "\"xfce4-terminal\"), with Ctrl+Shift+V as the debug log says")


def check_xterm(check, shots):
    """As under sway (check_pasted_into_xterm), through KDE's fake input."""
    xterm = check_pasted_into_xterm(check, shots, "xterm",
                                    lambda: check.desk.kwin_active_class() == "xterm")
    check.desk.stop(xterm)
    wait_for("mousepad to be the active window again",
             lambda: check.desk.kwin_active_class() == "mousepad", timeout=20)


def check_overlay(check, args):
    target = check.desk.spawn("target", [PYTHON, os.path.join(HERE, "test_wayland_sway.py"),
                                         "target", "fullscreen"])
    wait_for("the window below to show", lambda: "mapped" in target.stdout(), timeout=15)
    time.sleep(1)
    check_drawn(check, args)
    x, y = BOX[0] + BOX[2] // 2, BOX[1] + BOX[3] // 2
    check.keyboard.click(x, y)
    wait_for("the click to reach the window below the overlay",
             lambda: f"press {x} {y}" in target.stdout(), timeout=10)
    print(f"ok: a click at ({x}, {y}), where the overlay paints its box, reached the window "
          "below")
    check_panel_hotkey(check, target)


def script_loaded(desk, name):
    return "true" in desk.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin",
                               "--object-path", "/Scripting", "--method",
                               "org.kde.kwin.Scripting.isScriptLoaded", name])


def run_checks(args):
    with open(os.path.join(PAGE, "shots.json"), encoding="utf-8") as f:
        shots = json.load(f)
    desk = WaylandDesktop("kwin", screenshots=True, xwayland=True)
    # Known before the compositor starts: where the tests' keyboard and the bundle will be.
    desk.grants = (os.path.abspath(os.path.join(args.build, "vantrel-test-wayland-input")),
                   os.path.join(desk.root, "bundle", "vantrel"))
    with desk:
        check = start(desk, args, report=REPORT)
        # KWin activates the new window a moment after it shows its text.
        time.sleep(1)
        check_keys(check)
        check_paused(check)
        check_shots(check, shots)
        check_held_modifiers(check, shots)
        check_caret(check, shots)
        check_clipboard(check)
        check_terminal(check, shots)
        check_xterm(check, shots)
        check_overlay(check, args)
        check.desk.stop(check.desk.processes[-1])  # the window below, so mousepad is in front
        script = f"vantrel-window-{check.app.pid}"
        if not script_loaded(desk, script):
            raise Failure(f"KWin has no script {script} while the application runs")
        check_unbound_on_exit(check)
        if script_loaded(desk, script):
            raise Failure(f"KWin still has the script {script} after the application ended")
        print("ok: the window-place script was in KWin while the application ran, and went with it")


def main():
    status = as_unprivileged_user()
    if status is not None:
        return status
    if not os.access(KWIN, os.X_OK):
        print(f"FAIL: no {KWIN} (see scripts/install-deps)")
        return 1
    return run_test("Wayland on KDE Plasma (KWin)", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-test-wayland-input"))


if __name__ == "__main__":
    sys.exit(main())
