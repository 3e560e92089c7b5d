"""The overlay on a real X11 desktop.

Starts the built application from a copy of its bundle whose page is a small test page, on a
private Xvfb desktop with openbox, a compositing manager, a dock that reserves the top of the
screen and a coloured window below the overlay, and shows that:

- without an X display the program says so in one line and exits non-zero;
- the overlay covers exactly the primary screen's work area and is kept above, on every desktop
  and out of the taskbar and pager;
- the page and its script and style sheet are served through the app's scheme, a missing file
  fails to load, and a message the page posts reaches the shell, which writes it as a "[web] "
  line on standard error;
- the overlay is transparent where the page paints nothing and shows what the page paints;
- clicks pass through the overlay to the window below;
- the overlay follows the work area when a dock comes or goes.
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Desktop, Failure, near, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xprop", "xwininfo", "import")
DOCK_HEIGHT = 40
TARGET = (400, 300, 200, 150)  # x, y, width, height in X coordinates, inside the work area
TARGET_RGB = (220, 30, 30)
BOX = 120  # the page paints a box of this size at its top-left corner
BOX_RGB = (0, 200, 0)
READY_LINE = "[web] e2e page ready: module=yes style=yes missing=failed 한국어"
STATE_PREFIX = "[web] e2e state "
NOTE = '탄창 "q" \\ 1/2'  # saved by the page and handed back to it on the next launch

PAGE = {
    "renderer/index.html": """<!doctype html>
<html>
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="style.css">
<script type="module" src="main.js"></script>
</head>
<body><div id="box"></div></body>
</html>
""",
    "renderer/style.css": """html, body { margin: 0; background: transparent; }
#box { position: fixed; left: 0; top: 0; width: %dpx; height: %dpx; background: rgb(%d, %d, %d); }
""" % ((BOX, BOX) + BOX_RGB),
    "renderer/main.js": """const post = (text) =>
  window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
window.addEventListener('load', async () => {
  const colour = getComputedStyle(document.getElementById('box')).backgroundColor;
  const styled = colour === 'rgb(%d, %d, %d)';
  const missing = await fetch('missing.js').then(() => 'served', () => 'failed');
  post(`e2e page ready: module=yes style=${styled ? 'yes' : 'no (' + colour + ')'} ` +
       `missing=${missing} 한국어`);
  window.zindle.getState().then((state) => {
    post(`e2e state ${JSON.stringify(state)}`);
    window.zindle.saveState({ runs: ((state && state.runs) || 0) + 1, note: NOTE });
  });
});
""".replace("NOTE", json.dumps(NOTE)) % BOX_RGB,
}


def make_bundle(build, root):
    """A copy of the built application whose web resources are the test page."""
    return desktop.make_bundle(build, os.path.join(root, "bundle"), PAGE)

def check_without_display(binary):
    with tempfile.TemporaryDirectory(prefix="vantrel-e2e-nodisplay-") as home:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
        result = subprocess.run([binary], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=30)
    err = result.stderr.decode("utf-8", "replace")
    lines = err.splitlines()
    if result.returncode == 0 or len(lines) != 1 or not lines[0].startswith("vantrel: ") \
            or result.stdout:
        raise Failure(f"without DISPLAY: exit {result.returncode}, stdout {result.stdout!r}, "
                      f"stderr {err!r}; wanted one 'vantrel: ...' line and a non-zero exit")
    print(f"ok: without a display it exits {result.returncode}: {lines[0]}")


def find_overlay(desk, app):
    def viewable_overlay():
        if not app.running():
            raise Failure("the application ended early")
        for window in desk.windows_of(app.pid):
            name = desk.run(["xdotool", "getwindowname", str(window)], check=False).strip()
            if name != "Vantrel":
                continue
            if desk.geometry(window)[1]:
                return window
        return None
    return wait_for("the overlay window to be shown", viewable_overlay, timeout=30)


def check_overlay_geometry(desk, window):
    workarea = desk.workarea()
    full = (0, 0, desk.width, desk.height)
    if workarea == full:
        raise Failure(f"the work area {workarea} is the whole screen; the dock reserved nothing")
    try:
        wait_for(f"the overlay to cover the work area {workarea}",
                 lambda: desk.geometry(window)[0] == workarea, timeout=10)
    except Failure as failure:
        raise Failure(f"{failure}; the overlay is at {desk.geometry(window)[0]}") from None
    state = desk.property(window, "_NET_WM_STATE")
    wanted = ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER")
    missing = [name for name in wanted if name not in state]
    desktop = desk.property(window, "_NET_WM_DESKTOP")
    if missing or "4294967295" not in desktop:
        raise Failure(f"overlay window state {state.strip()!r}, {desktop.strip()!r}; "
                      f"missing {missing} or not on every desktop")
    print(f"ok: the overlay covers the work area {workarea} and is above, sticky, out of the "
          "taskbar and pager")


def check_page_messages(app):
    wait_for("the page's log line on standard error", lambda: READY_LINE in app.stderr(),
             timeout=30)
    print(f"ok: the page loaded through the scheme and its message arrived: {READY_LINE}")


def check_transparent(desk, window):
    (wx, wy, _, _), _ = desk.geometry(window)
    box_point = (wx + BOX // 2, wy + BOX // 2)
    target_point = (TARGET[0] + TARGET[2] // 2, TARGET[1] + TARGET[3] // 2)
    shots = []

    def painted():
        shot = desk.screenshot()
        shots.append(shot)
        return near(shot.pixel(*box_point), BOX_RGB) and near(shot.pixel(*target_point), TARGET_RGB)

    try:
        wait_for("the page's box over a see-through overlay", painted, timeout=15, interval=0.3)
    except Failure as failure:
        shot = shots[-1]
        path = os.path.join(desk.logs, "screen.png")
        shot.save_png(path, env=desk.env)
        raise Failure(f"{failure}: the box shows {shot.pixel(*box_point)} (wanted {BOX_RGB}), the "
                      f"window below shows {shot.pixel(*target_point)} (wanted {TARGET_RGB}); "
                      f"screenshot {path}") from None
    print("ok: the page's box is painted and the window below shows through elsewhere")


def check_click_through(desk, target):
    x, y = TARGET[0] + TARGET[2] // 2, TARGET[1] + TARGET[3] // 2
    desk.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
    wait_for("the click to reach the window below the overlay",
             lambda: f"press {x} {y}" in target.stdout(), timeout=10)
    print(f"ok: a click at ({x}, {y}) went through the overlay to the window below")


def check_follows_workarea(desk, window, dock):
    def follows(reason):
        workarea = desk.workarea()
        try:
            wait_for(f"the overlay to follow the work area {workarea} after {reason}",
                     lambda: desk.geometry(window)[0] == workarea, timeout=10)
        except Failure as failure:
            raise Failure(f"{failure}; the overlay is at {desk.geometry(window)[0]}") from None

    desk.stop(dock)
    wait_for("the work area to become the whole screen",
             lambda: desk.workarea() == (0, 0, desk.width, desk.height))
    follows("the dock left")
    desk.dock(DOCK_HEIGHT * 2)
    follows("a taller dock came")
    print("ok: the overlay follows the work area when docks come and go")


def page_states(app):
    return [json.loads(line[len(STATE_PREFIX):]) for line in app.stderr().splitlines()
            if line.startswith(STATE_PREFIX)]


def check_state_kept(desk, app, start_app):
    """The page's saved state lands in the settings file and comes back on the next launch."""
    wait_for("the page to report its saved state", lambda: page_states(app), timeout=10)
    if page_states(app)[0] is not None:
        raise Failure(f"a fresh home gave the page the state {page_states(app)[0]!r}, not null")
    path = os.path.join(desk.env["XDG_CONFIG_HOME"], "dev.orrinlake.vantrel", "defaults.json")
    saved = {"runs": 1, "note": NOTE}

    def stored():
        try:
            with open(path, encoding="utf-8") as f:
                return json.loads(json.load(f)["state"]) == saved
        except (OSError, ValueError, KeyError):
            return False

    wait_for(f"the state {saved} in {path}", stored, timeout=10)
    desk.stop(app)
    again = start_app()
    wait_for("the relaunched page to report its saved state", lambda: page_states(again),
             timeout=30)
    if page_states(again)[0] != saved:
        raise Failure(f"after a relaunch the page got {page_states(again)[0]!r}, not {saved!r}")
    print(f"ok: the page's state is stored in {path} and handed back after a relaunch")


def run_checks(args):
    check_without_display(os.path.join(args.build, "vantrel"))

    with Desktop() as desk:
        launches = []
        dock = desk.dock(DOCK_HEIGHT)
        target = desk.target(*TARGET, TARGET_RGB)
        bundle = make_bundle(args.build, desk.root)

        def start_app():
            launches.append(desk.spawn(f"vantrel-{len(launches) + 1}", [bundle],
                                       env={"VANTREL_DEBUG": "1"}))
            return launches[-1]

        app = start_app()
        window = find_overlay(desk, app)
        check_overlay_geometry(desk, window)
        check_page_messages(app)
        check_transparent(desk, window)
        check_click_through(desk, target)
        check_follows_workarea(desk, window, dock)
        check_state_kept(desk, app, start_app)
        for launch in launches:
            if launch.stderr().count("\n") > 200:
                failure = Failure("the application wrote more than 200 lines to standard error")
                failure.description = launch.describe(tail=60)
                raise failure


def main():
    return run_test("overlay", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
