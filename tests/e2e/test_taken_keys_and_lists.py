"""A hotkey another program holds, the panel's Escape and its list boxes, on a real X11 desktop.

Before the built application starts (fresh, with the page users get, debugging on), another X
client grabs Ctrl+Alt+G, the default "next gun" chord. A small window that logs the keys it gets
stands for the application the user works in. It shows that:

- the chord another program holds is named in the debug log, the status menu says that one
  hotkey does not work because another program uses it, and the panel's hotkeys tab names the
  binding with a short explanation;
- the panel opened by its hotkey takes the keyboard: Escape closes it and the window below gets
  no Escape and has the keyboard again;
- a list box in the panel opens by mouse, also while another window is active: a click on a
  shot's way ("붙여넣기") shows its popup, and a click on "타자" there switches the shot to
  typed, which the page saves;
- once the other program lets go of the chord, the shell takes it within seconds, the notices
  go away and the hotkey works.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402
from test_page import Page, Screen, debug_lines, overlay_of, saved_state  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xprop", "xwininfo")
WARNING = "(disabled) ⚠️ 단축키 1개가 작동하지 않음 (다른 프로그램이 사용 중)"
SUMMARY = "단축키 1개가 작동하지 않아요: 다음 총. 다른 프로그램이 같은 조합을 먼저 잡고 있어요."

# Another client holding Ctrl+Alt+G on the root window (only the chord itself, no lock variant).
HOLDER = r"""
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(b"g"))
ControlMask, Mod1Mask, GrabModeAsync = 4, 8, 1
x.XGrabKey(display, keycode, ControlMask | Mod1Mask, x.XDefaultRootWindow(display), 1,
           GrabModeAsync, GrabModeAsync)
x.XSync(display, 0)
print("held", flush=True)
sys.stdin.read()
"""

# The application the user works in: prints "ready <window>" and then "key <name>" per key press.
KEYS = r"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk, GdkX11
window = Gtk.Window(title="keys")
window.move(20, 20)
window.resize(200, 80)
window.connect("key-press-event",
               lambda _w, e: print("key", Gdk.keyval_name(e.keyval), flush=True) and False)
window.connect("map-event",
               lambda w, _e: print("ready", w.get_window().get_xid(), flush=True) and False)
window.show_all()
Gtk.main()
"""


def script(desk, name, text):
    path = os.path.join(desk.root, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def check_taken(desk, app, page):
    wait_for("the hotkeys to reach the key tap",
             lambda: any(line.startswith("단축키 13개") for line in debug_lines(app)), timeout=20)
    named = "단축키 잡기 실패 1건 (다른 프로그램이 잡고 있음): Ctrl+Alt+G"
    wait_for("the debug log to name the chord another program holds",
             lambda: named in debug_lines(app), timeout=10)
    item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    try:
        wait_for("the status item on the session bus", item.find, timeout=20)
        try:
            wait_for("the status menu to say a hotkey does not work",
                     lambda: WARNING in [e.describe() for e in item.menu()], timeout=10)
        except Failure:
            raise Failure(f"the status menu is {[e.describe() for e in item.menu()]}") from None
    finally:
        item.close()
    print(f"ok: the chord another program holds is in the debug log ({named!r}) and the status "
          f"menu says {WARNING!r}")


def check_escape(desk, page, screen, keys, keys_window):
    desk.run(["xdotool", "windowactivate", "--sync", str(keys_window)])
    wait_for("the key window to be active", lambda: screen.active() == keys_window)
    desk.run(["xdotool", "key", "ctrl+alt+a"])
    page.wait("the panel hotkey to open the panel", "!document.querySelector('.panel').hidden")
    try:
        wait_for("the opened panel to take the keyboard", lambda: screen.active() == screen.overlay,
                 timeout=10)
    except Failure:
        raise Failure(f"the active window is {screen.active():#x}") from None
    desk.run(["xdotool", "key", "Escape"])
    page.wait("Escape to close the panel", "document.querySelector('.panel').hidden")
    wait_for("the keyboard to go back to the key window",
             lambda: screen.active() == keys_window, timeout=10)
    desk.run(["xdotool", "key", "x"])
    wait_for("a key typed afterwards to reach the key window", lambda: "key x" in keys.stdout())
    if "key Escape" in keys.stdout():
        raise Failure(f"the window below got Escape: {keys.stdout().split()}")
    print("ok: the panel opened by its hotkey took the keyboard; Escape closed it, the window "
          "below got no Escape and has the keyboard again")


def check_hotkeys_tab(page):
    page.evaluate("document.querySelector('#tab-hotkeys').click()")
    page.wait("the hotkeys tab", "document.querySelector('.panel-body').dataset.tab === 'hotkeys'")
    summary = page.text(".hotkey-unavailable")
    rows = page.evaluate("[...document.querySelectorAll('.hotkey-row.unavailable')].map((r) => "
                         "[r.querySelector('strong').textContent, "
                         "r.querySelector('.hotkey-problem').textContent])")
    if summary != SUMMARY or [name for name, _ in rows] != ["다음 총"] \
            or "다른 프로그램" not in rows[0][1]:
        raise Failure(f"the hotkeys tab says {summary!r} with rows {rows}")
    print(f"ok: the hotkeys tab says {summary!r} and marks {rows}")


def check_list_by_mouse(desk, app, page, screen, state_path, keys_window):
    page.evaluate("document.querySelector('#tab-magazines').click()")
    page.wait("the magazines tab", "document.querySelector('.shot-body') !== null")
    shot = page.evaluate("document.querySelector('.shot-body').dataset.fkey").removeprefix("shot-")
    screen.click_page(page.rect(f'[data-fkey="shot-{shot}"]'))
    how = f'[data-fkey="how-{shot}"]'
    page.wait("the shot's editor", f"document.querySelector('{how}') !== null")
    if page.evaluate(f"document.querySelector('{how}').value") != "paste":
        raise Failure("the first shot of a fresh state is not pasted")
    # The user works below for a moment: the overlay is not the active window when the list is
    # clicked, and the same click activates it.
    desk.run(["xdotool", "windowactivate", "--sync", str(keys_window)])
    wait_for("the key window to be active", lambda: screen.active() == keys_window)
    shown = set(desk.windows_of(app.pid))
    screen.click_page(page.rect(how))

    def popup():
        for window in set(desk.windows_of(app.pid)) - shown:
            (x, y, w, h), viewable = desk.geometry(window)
            if viewable and w > 20 and h > 20:
                return x, y, w, h
        return None
    try:
        x, y, w, h = wait_for("the list's popup to open", popup, timeout=10)
    except Failure:
        raise Failure(f"no popup opened; the list is "
                      f"{page.evaluate(f'document.querySelector({how!r}).value')!r}") from None
    # Two choices, "붙여넣기" then "타자": the lower half is "타자".
    desk.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h * 3 // 4)])
    desk.run(["xdotool", "click", "1"])
    page.wait("the choice to reach the list", f"document.querySelector('{how}').value === 'type'")

    def saved_typed():
        for magazine in saved_state(state_path)["magazines"]:
            for entry in magazine["shots"]:
                if entry.get("id") == shot:
                    return entry.get("how") == "type"
        return False
    wait_for("the page to save the shot as typed", saved_typed, timeout=10)
    print(f"ok: a click on the shot's way opened its popup at {(x, y, w, h)}, and a click on "
          "\"타자\" there switched the shot to typed, which the page saved")


def check_let_go(desk, app, page, holder):
    desk.stop(holder)
    wait_for("the shell to take the chord once the other program let go",
             lambda: "단축키 다시 잡음: Ctrl+Alt+G" in debug_lines(app), timeout=15)
    page.evaluate("document.querySelector('#tab-hotkeys').click()")
    page.wait("the hotkeys tab to drop its notice",
              "document.querySelector('.hotkey-unavailable') === null && "
              "document.querySelector('.hotkey-row.unavailable') === null")
    item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    try:
        wait_for("the status item on the session bus", item.find, timeout=20)
        wait_for("the status menu to drop its warning",
                 lambda: not any("⚠️ 단축키" in e.describe() for e in item.menu()), timeout=10)
    finally:
        item.close()
    page.evaluate("document.querySelector('#tab-magazines').click()")
    desk.run(["xdotool", "key", "Escape"])  # the panel has the keyboard
    page.wait("the panel to close", "document.querySelector('.panel').hidden")
    desk.run(["xdotool", "key", "ctrl+alt+g"])
    wait_for("Ctrl+Alt+G to reach the shell", lambda: "hotkey 1" in debug_lines(app))
    print("ok: once the other program let go, the shell took Ctrl+Alt+G, the notices went away "
          "and the hotkey works")


def run_checks(args):
    binary = os.path.join(args.build, "vantrel")
    notify = os.path.join(args.build, "vantrel-notify")
    with Desktop() as desk:
        holder = desk.spawn("holder", [PYTHON, script(desk, "holder.py", HOLDER)],
                            stdin=subprocess.PIPE)
        wait_for("the other program to grab Ctrl+Alt+G", lambda: "held" in holder.stdout())
        keys = desk.spawn("keys", [PYTHON, script(desk, "keys.py", KEYS)])
        keys_window = int(wait_for("the key window",
                                   lambda: re.search(r"ready (\d+)", keys.stdout())).group(1))
        eval_script = os.path.join(desk.root, "eval.js")
        app = desk.spawn("vantrel", [binary], env={"VANTREL_DEBUG": "1",
                                                   "VANTREL_EVAL": eval_script})
        overlay = wait_for("the overlay", lambda: overlay_of(desk, app) or not app.running(),
                           timeout=30)
        if not app.running():
            raise Failure("the application ended early")
        page = Page(desk, app, notify, eval_script)
        screen = Screen(desk, app, overlay, desk.root)
        page.start_listening()
        state_path = os.path.join(desk.env["XDG_CONFIG_HOME"], "dev.orrinlake.vantrel",
                                  "defaults.json")

        check_taken(desk, app, page)
        check_escape(desk, page, screen, keys, keys_window)
        desk.run(["xdotool", "key", "ctrl+alt+a"])
        page.wait("the panel hotkey to open the panel again",
                  "!document.querySelector('.panel').hidden")
        check_hotkeys_tab(page)
        check_list_by_mouse(desk, app, page, screen, state_path, keys_window)
        check_let_go(desk, app, page, holder)
        errors = [line for line in app.stderr().splitlines() if line.startswith("[web] ")]
        if errors:
            raise Failure(f"the page reported errors: {errors}")


def main():
    return run_test("taken keys and lists", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-notify"))


if __name__ == "__main__":
    sys.exit(main())
