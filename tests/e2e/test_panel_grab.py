"""The status item, the panel, pointer capture and the keyboard grab on a real X11 desktop.

Starts the built application from a copy of its bundle whose page is a small test page, on a
private Xvfb desktop with openbox and a compositing manager and a plain window partly below the
page's panel, drives it through its status menu as a desktop panel does (over D-Bus), and shows
that:

- the status item shows "tray.png", and without that file the label "🔫"; neither launch writes
  anything but the shell's own lines to standard error;
- the menu holds the items of a fresh launch in order, with their enabled state and check marks,
  and choosing "무기고" opens the panel (the page's __gunPanel(true), the item's check mark);
- with the panel open, the page's grabKeyboard makes the overlay the active window with the
  input focus, typed keys reach the page, and releaseKeyboard gives the keyboard back to the
  window that had it;
- with the panel's rectangle reported, a click inside the rectangle reaches the page although a
  window lies below it, and a click outside it reaches the window below;
- choosing "종료" ends the process with status 0;
- without a compositing manager the overlay stays unmapped (nothing black covers the desktop)
  while the page runs, one line on standard error says why, and the overlay appears, still
  transparent, once a compositing manager starts.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import PYTHON, Desktop, Failure, near, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xprop", "xwininfo", "import")
TARGET = (400, 300, 300, 200)  # x, y, width, height in X coordinates
TARGET_RGB = (220, 30, 30)
PANEL = {"x": 350, "y": 250, "w": 200, "h": 150}  # page coordinates; overlaps the target
TYPED = "hi there"
FRESH_MENU = ["(disabled) 권총 · 현장 탄창 0/0", "---", "무기고", "HUD 숨기기", "---",
              "로그인할 때 켜기", "Vantrel 제거…", "---", "(disabled) 버전 @VERSION@", "종료"]

PAGE = """<!doctype html>
<html>
<head>
<meta charset="utf-8">
<style>
html, body { margin: 0; background: transparent; }
#panel { position: fixed; display: none; background: rgba(40, 40, 200, 0.5); }
</style>
</head>
<body>
<div id="panel"><input id="field"></div>
<script>
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
const z = window.zindle;
const rect = @PANEL@;
const panel = document.getElementById('panel');
const field = document.getElementById('field');
Object.assign(panel.style, { left: rect.x + 'px', top: rect.y + 'px', width: rect.w + 'px',
                             height: rect.h + 'px' });
z.onPanel((open) => {
  log('e2e panel ' + open);
  panel.style.display = open ? 'block' : 'none';
  if (!open) return;
  z.setPanelRect(rect);
  field.focus();
  z.grabKeyboard();
});
field.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  log('e2e typed ' + field.value);
  z.releaseKeyboard();
});
document.addEventListener('mousedown', (e) => log(`e2e click ${e.clientX} ${e.clientY}`));
log('e2e ready');
</script>
</body>
</html>
""".replace("@PANEL@", json.dumps(PANEL))


def make_bundle(build, root, icon=True):
    return desktop.make_bundle(build, os.path.join(root, "bundle-icon" if icon else "bundle-no-icon"),
                               {"renderer/index.html": PAGE}, icon=icon)

def web_lines(app):
    return [line[len("[web] "):] for line in app.stderr().split("\n") if line.startswith("[web] ")]


def debug_lines(app):
    return [re.sub(r"^\[gun \d+\.\d{3}\] ", "", line) for line in app.stderr().split("\n")
            if line.startswith("[gun ")]


def foreign_lines(app, allowed=()):
    """Standard error lines that are neither the shell's debug and page lines nor `allowed`."""
    return [line for line in app.stderr().split("\n")
            if line and not line.startswith(("[gun ", "[web] ")) and line not in allowed]


def overlay_of(desk, app):
    for window in desk.windows_of(app.pid):
        if desk.run(["xdotool", "getwindowname", str(window)], check=False).strip() == "Vantrel":
            return window
    return None


def viewable_overlay(desk, app):
    if not app.running():
        raise Failure("the application ended early")
    window = overlay_of(desk, app)
    return window if window and desk.geometry(window)[1] else None


def active_window(desk):
    out = desk.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"])
    found = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(found.group(1), 16) if found else 0


def focus_window(desk):
    return int(desk.run(["xdotool", "getwindowfocus"]).strip())


def status_item(desk, app):
    item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    wait_for("the status item on the session bus", item.find, timeout=20)
    return item


def check_icon(item, bundle, icon):
    name, label = item.property("IconName"), item.property("XAyatanaLabel")
    wanted = (os.path.join(os.path.dirname(bundle), "resources", "tray.png"), "") if icon \
        else ("", "🔫")
    if (name, label) != wanted:
        raise Failure(f"the status item shows icon {name!r} and label {label!r}, wanted {wanted}")


def check_menu(item, wanted):
    try:
        wait_for(f"the status menu {wanted}",
                 lambda: [entry.describe() for entry in item.menu()] == wanted, timeout=10)
    except Failure as failure:
        raise Failure(f"{failure}; it is {[e.describe() for e in item.menu()]}") from None


def check_grab(desk, app, item, overlay, target):
    target_window = int(re.search(r"ready (\d+)", target.stdout()).group(1))
    # The pointer away from the panel and the window below, so the panel opens passing through.
    desk.run(["xdotool", "mousemove", "--sync", "10", "10"])
    desk.run(["xdotool", "windowactivate", "--sync", str(target_window)])
    wait_for("the window below to be active", lambda: active_window(desk) == target_window)

    item.click("무기고")
    wait_for("the page to hear that the panel opened", lambda: "e2e panel true" in web_lines(app))
    check_menu(item, [t.replace("무기고", "✓ 무기고") for t in FRESH_MENU])

    try:
        wait_for("the overlay to take the keyboard",
                 lambda: active_window(desk) == overlay and focus_window(desk) == overlay,
                 timeout=10)
    except Failure as failure:
        raise Failure(f"{failure}: the active window is {active_window(desk):#x}, the focus on "
                      f"{focus_window(desk):#x}, the overlay is {overlay:#x}") from None
    desk.run(["xdotool", "type", "--delay", "20", TYPED])
    desk.run(["xdotool", "key", "Return"])
    wait_for("the typed text to reach the page", lambda: f"e2e typed {TYPED}" in web_lines(app))
    try:
        wait_for("the keyboard to go back to the window below",
                 lambda: active_window(desk) == target_window, timeout=10)
    except Failure as failure:
        raise Failure(f"{failure}: the active window is {active_window(desk):#x}") from None
    print("ok: the panel opens from the status menu; grabKeyboard makes the overlay the active "
          "window with the focus, typed keys reach the page, and releaseKeyboard gives the "
          "keyboard back to the window that had it")


def check_clicks(desk, app, overlay, target):
    (ox, oy, _, _), _ = desk.geometry(overlay)
    inside = (PANEL["x"] + 100, PANEL["y"] + 100)  # over the window below too
    outside = (PANEL["x"] + PANEL["w"] + 50, PANEL["y"] + PANEL["h"] + 50)
    for (px, py), over in ((inside, True), (outside, False)):
        x, y = ox + px, oy + py
        if not (TARGET[0] < x < TARGET[0] + TARGET[2] and TARGET[1] < y < TARGET[1] + TARGET[3]):
            raise Failure(f"test set-up: ({x}, {y}) is not over the window below")
        passes = debug_lines(app).count("pass " + ("false" if over else "true"))
        desk.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        wait_for("the cursor poll to " + ("capture" if over else "release") + " the mouse",
                 lambda: debug_lines(app).count("pass " + ("false" if over else "true")) > passes)
        desk.run(["xdotool", "click", "1"])
        if over:
            wait_for("the click inside the panel to reach the page",
                     lambda: f"e2e click {px} {py}" in web_lines(app))
        else:
            wait_for("the click outside the panel to reach the window below",
                     lambda: f"press {x} {y}" in target.stdout())
    if f"press {ox + inside[0]} {oy + inside[1]}" in target.stdout():
        raise Failure("the click inside the panel also reached the window below")
    if any(line.startswith("e2e click ") and line != f"e2e click {inside[0]} {inside[1]}"
           for line in web_lines(app)):
        raise Failure(f"the page got a click outside its panel: {web_lines(app)}")
    print("ok: a click inside the panel's rectangle reaches the page, one outside it reaches the "
          "window below")


def check_quit(app, item):
    item.click("종료")
    wait_for("the process to end", lambda: not app.running(), timeout=10)
    if app.popen.returncode != 0:
        raise Failure(f"after 종료 the process ended with status {app.popen.returncode}")
    print("ok: 종료 in the status menu ends the process with status 0")


def check_without_compositor(desk, build):
    bundle = make_bundle(build, desk.root, icon=False)
    desk.target(*TARGET, TARGET_RGB)
    app = desk.spawn("vantrel-no-compositor", [bundle])
    wait_for("the page to run", lambda: "e2e ready" in web_lines(app), timeout=30)
    item = status_item(desk, app)
    try:
        check_icon(item, bundle, icon=False)
        check_menu(item, FRESH_MENU)
    finally:
        item.close()
    print("ok: without tray.png the status item shows the label 🔫 and the same menu")

    centre = (TARGET[0] + TARGET[2] // 2, TARGET[1] + TARGET[3] // 2)
    if viewable_overlay(desk, app):
        raise Failure("without a compositing manager the overlay is mapped")
    pixel = desk.screenshot().pixel(*centre)
    if not near(pixel, TARGET_RGB):
        raise Failure(f"without a compositing manager the window below shows {pixel}, not "
                      f"{TARGET_RGB}")
    told = ("vantrel: the screen has no compositing manager, so the overlay stays hidden until "
            "one runs (start one, for example xcompmgr or picom)")
    lines = [line for line in app.stderr().split("\n") if line]
    if [line for line in lines if not line.startswith("[web] ")] != [told]:
        raise Failure(f"without a compositing manager standard error says {lines}, wanted only "
                      f"[{told!r}] besides the page's lines")
    print("ok: without a compositing manager the overlay stays unmapped, the desktop shows, the "
          "page runs and one line says why")

    desk.spawn("xcompmgr", ["xcompmgr"])
    wait_for("the compositing manager",
             lambda: desk.run([PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                    "desktop.py"), "composited"],
                              check=False).strip() == "composited")
    wait_for("the overlay to appear once the screen is composited",
             lambda: viewable_overlay(desk, app), timeout=10)
    pixel = desk.screenshot().pixel(*centre)
    if not near(pixel, TARGET_RGB):
        raise Failure(f"with the overlay shown the window below shows {pixel}, not {TARGET_RGB}")
    if [line for line in app.stderr().split("\n") if line and not line.startswith("[web] ")] \
            != [told]:
        raise Failure(f"standard error: {app.stderr()!r}")
    print("ok: once a compositing manager runs the overlay is mapped and the desktop still shows "
          "through it")


def run_checks(args):
    with open(os.path.join(args.source, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(vantrel VERSION ([0-9.]+)", f.read()).group(1)
    FRESH_MENU[FRESH_MENU.index("(disabled) 버전 @VERSION@")] = f"(disabled) 버전 {version}"

    with Desktop() as desk:
        target = desk.target(*TARGET, TARGET_RGB)
        bundle = make_bundle(args.build, desk.root)
        app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
        overlay = wait_for("the overlay window to be shown",
                           lambda: viewable_overlay(desk, app), timeout=30)
        wait_for("the page to run", lambda: "e2e ready" in web_lines(app), timeout=30)
        item = status_item(desk, app)
        try:
            check_icon(item, bundle, icon=True)
            check_menu(item, FRESH_MENU)
            print("ok: the status item shows tray.png and the menu of a fresh launch")
            check_grab(desk, app, item, overlay, target)
            check_clicks(desk, app, overlay, target)
            check_quit(app, item)
        finally:
            item.close()
        if foreign_lines(app):
            raise Failure(f"unexpected lines on standard error: {foreign_lines(app)}")

    with Desktop(compositor=False) as desk:
        check_without_compositor(desk, args.build)


def main():
    return run_test("panel and keyboard grab", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
