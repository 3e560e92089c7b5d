"""Vantrel on desktops with two and three monitors.

One Xvfb screen is split into monitors with `xrandr --setmonitor` (RandR 1.5 monitors, one of
them marked primary), with openbox, a compositing manager, the accessibility bus, mousepad and
the test page of test_hotkeys_fire.py. It shows, for a laptop on the left with the primary
monitor on its right and then, rearranged while Vantrel runs, for three monitors with the primary
in the middle and away from the root origin, that:

- the overlay covers the primary monitor (not the monitor at the root origin);
- a shot's landing point, put on the overlay, is inside the caret rectangle AT-SPI gives for
  mousepad, with mousepad on the primary monitor and on another monitor.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_hotkeys_fire as fire  # noqa: E402
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = fire.TOOLS + ("xrandr",)
WIDTH, HEIGHT = 3200, 1200

# name, (x, y, width, height), primary, the output it claims ("none" or Xvfb's one output)
LAYOUTS = [
    ("a laptop on the left, the primary monitor on its right",
     [("laptop", (0, 400, 1280, 800), False, "screen"),
      ("main", (1280, 0, 1920, 1200), True, "none")]),
    ("three monitors, the primary in the middle and lower",
     [("left", (0, 0, 1024, 768), False, "screen"),
      ("middle", (1024, 150, 1600, 900), True, "none"),
      ("right", (2624, 0, 576, 1200), False, "none")]),
]


def listed_monitors(desk):
    out = desk.run(["xrandr", "--listmonitors"])
    return sorted(line.split()[1].lstrip("*+") for line in out.splitlines()[1:])


def arrange(desk, monitors, previous):
    for name, *_ in previous:
        desk.run(["xrandr", "--delmonitor", name])
    for name, (x, y, w, h), primary, output in monitors:
        desk.run(["xrandr", "--setmonitor", ("*" if primary else "") + name,
                  f"{w}/{w // 4}x{h}/{h // 4}+{x}+{y}", output])
    wanted = sorted(name for name, *_ in monitors)
    wait_for(f"the monitors {wanted}", lambda: listed_monitors(desk) == wanted, timeout=10)


def overlay_window(desk, app):
    def viewable():
        for window in desk.windows_of(app.pid):
            name = desk.run(["xdotool", "getwindowname", str(window)], check=False).strip()
            if name == "Vantrel" and desk.geometry(window)[1]:
                return window
        return None
    return wait_for("the overlay window to be shown", viewable, timeout=30)


def check_overlay(desk, window, layout, primary):
    try:
        wait_for(f"the overlay to cover the primary monitor {primary}",
                 lambda: desk.geometry(window)[0] == primary, timeout=10)
    except Failure as failure:
        raise Failure(f"{layout}: {failure}; the overlay is at {desk.geometry(window)[0]}") \
            from None
    print(f"ok: {layout}: the overlay covers the primary monitor {primary}")


def check_landing(check, shots, window, layout, where, place):
    """A shot into mousepad placed at `place` reports a point inside its caret rectangle."""
    editor = check.editor_window()
    check.desk.run(["xdotool", "windowmove", "--sync", editor, str(place[0]), str(place[1])])
    check.focus_editor()
    (ox, oy, _, _), _ = check.desk.geometry(window)
    for attempt in range(3):
        before = check.reader.read()
        count = len(check.shots_at())
        check.key("shift+m")
        check.logged("e2e shot at ", count + 1, "the landing report")
        check.lands(shots["5"]["text"], "the shot that reports its landing point")
        x, y = (float(v) for v in check.shots_at()[count])
        targets = [line for line in check.app.stderr().splitlines() if "] 과녁 " in line]
        if "과녁 마우스" in targets[-1]:
            time.sleep(2.2)  # a slow probe quiets the locator for 2 s
            continue
        ex, ey, ew, eh = before["extents"]
        rx, ry = ox + x, oy + y
        if not (ex - 1 <= rx <= ex + ew + 1 and ey <= ry <= ey + eh):
            raise Failure(f"{layout}, mousepad on {where}: the page point ({x}, {y}) on the "
                          f"overlay at ({ox}, {oy}) is ({rx}, {ry}) on the screen, outside the "
                          f"caret rectangle {before['extents']}")
        print(f"ok: {layout}, mousepad on {where}: the landing point is inside the caret "
              f"rectangle {before['extents']}")
        return
    raise Failure("three shots in a row were placed at the pointer, not at the text caret:\n" +
                  check.app.stderr())


def run_checks(args):
    with open(os.path.join(fire.PAGE, "shots.json"), encoding="utf-8") as f:
        shots = json.load(f)
    with Desktop(width=WIDTH, height=HEIGHT, accessibility=True) as desk:
        arrange(desk, LAYOUTS[0][1], [])
        check = fire.start(desk, args)
        window = overlay_window(desk, check.app)
        previous = []
        for layout, monitors in LAYOUTS:
            if previous:
                arrange(desk, monitors, previous)  # while Vantrel runs
            previous = monitors
            primary = next(bounds for _, bounds, is_primary, _ in monitors if is_primary)
            other = next(bounds for _, bounds, is_primary, _ in monitors if not is_primary)
            check_overlay(desk, window, layout, primary)
            check_landing(check, shots, window, layout, "the primary monitor",
                          (primary[0] + 100, primary[1] + 100))
            check_landing(check, shots, window, layout, "another monitor",
                          (other[0] + 50, other[1] + 50))


def main():
    return run_test("monitors", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
