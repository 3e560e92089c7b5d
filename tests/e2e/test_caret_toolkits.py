"""Where a shot's marker lands in applications of other toolkits.

Starts the built application with the test page in pages/hotkeys on a private Xvfb desktop with
the accessibility bus, then, one after another, each application of the table below with a few
words typed into it and the pointer moved away to a corner. Shift+M fires a typed shot whose
landing point the page logs. It shows that:

- GTK 4 (gnome-text-editor, which gives window coordinates only and has no collection
  interface), Chromium (which exposes its pages only to an assistive client it has been told
  of) and Qt (featherpad, which places every paragraph at the top of the first one in view) get a
  landing point at their text, inside their window, away from the pointer, and on the third
  line once two more lines are typed;
- xterm, which exposes nothing, gets the pointer;
- in featherpad (Qt 5's plain text editor, which places every paragraph at the top of the first
  one in view) the landing point is on the caret's own line and at its x, as the caret is seen
  blinking on the screen, with several lines, emoji before the caret's line, a paragraph
  wrapped onto two lines above it, and a text scrolled down, to its end and back a page, also
  with wrapped paragraphs above the view.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import make_bundle, web_lines  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon", "xdotool", "xwininfo", "xclip", "import",
         "gnome-text-editor", "chromium", "featherpad", "xterm")
POINTER = (1260, 780)
PAGE = """<!doctype html><html><body style="margin:40px">
<textarea id="t" rows="6" cols="50" autofocus></textarea>
<script>document.getElementById('t').focus()</script></body></html>"""


def cases(root):
    page = os.path.join(root, "field.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(PAGE)
    return [
        # name, command, whether the caret is found
        ("gnome-text-editor", ["gnome-text-editor", "--standalone"], True),
        ("chromium", ["chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                      f"--user-data-dir={os.path.join(root, 'chromium')}",
                      "--window-position=100,80", "--window-size=900,600",
                      f"file://{page}"], True),
        ("featherpad", ["featherpad"], True),
        ("xterm", ["xterm", "-geometry", "80x20+100+100"], False),
    ]


def landing(desk, app, window, expect_caret):
    """Fires the reporting shot until it is placed as expected (a slow first probe falls back to
    the pointer and quiets the locator for 2 s); returns the point and the log's label."""
    seen = []
    for _ in range(4):
        count = len(web_lines(app, "e2e shot at "))
        desk.run(["xdotool", "mousemove", str(POINTER[0]), str(POINTER[1])])
        desk.run(["xdotool", "key", "shift+m"])
        wait_for("the landing report", lambda: len(web_lines(app, "e2e shot at ")) > count)
        x, y = (float(v) for v in web_lines(app, "e2e shot at ")[count].split()[3:5])
        label = [line for line in app.stderr().splitlines() if "] 과녁 " in line][-1]
        seen.append((x, y, label.split("] ", 1)[1]))
        if ("글자 커서" in label) == expect_caret:
            return x, y
        time.sleep(2.2)
    raise Failure(f"landing points {seen}, expected the "
                  f"{'text caret' if expect_caret else 'pointer'}")


# Texts pasted into featherpad, the keys pressed after, and what the case shows.
QT_CASES = [
    ("emoji before the caret's line",
     "typed-ok AZ az 123 @~ ^`'\" {}|<>?한글 입력 시험 가나다👩\u200d👩\u200d👧\u200d👦 👍🏽 "
     "🏳️\u200d🌈first line\n둘째 줄\n  third", []),
    ("a paragraph wrapped onto two lines above", "short\n" + "word " * 40 + "\nend", []),
    ("the second line of a wrapped paragraph", "short\n" + "word " * 40 + "\nend", ["Up"]),
    ("an empty last line", "one\ntwo\n", []),
    ("scrolled to the end", "\n".join(f"line {i}" for i in range(60)), []),
    ("scrolled, a page up", "\n".join(f"line {i}" for i in range(60)), ["Prior", "Up", "Up"]),
    ("wrapped paragraphs, scrolled a page up",
     "\n".join(f"para {i} " + "word " * (20 + 7 * (i % 5)) for i in range(30)), ["Prior"]),
]


def check_qt_lines(desk, app, window):
    """The landing point in featherpad lies on the blinking caret's line, at its x."""
    rect, _ = desk.geometry(window)
    for number, (name, text, keys) in enumerate(QT_CASES):
        desk.run(["xdotool", "key", "ctrl+a", "Delete"])
        clip = desk.spawn(f"xclip-{number}", ["xclip", "-quiet", "-selection", "clipboard"],
                          stdin=subprocess.PIPE)
        clip.popen.stdin.write(text.encode("utf-8"))
        clip.popen.stdin.close()
        time.sleep(0.5)
        desk.run(["xdotool", "key", "shift+Insert"] + keys)
        time.sleep(0.8)
        caret = desk.blinking_caret(rect)
        if caret is None:
            raise Failure(f"featherpad, {name}: no blinking caret seen in its window {rect}")
        cx, top, bottom = caret
        x, y = landing(desk, app, window, True)
        if not (abs(x - cx) <= 3 and top - 2 <= y <= bottom + 2):
            raise Failure(f"featherpad, {name}: the marker is at ({x}, {y}), the caret at x {cx} "
                          f"from y {top} to {bottom}")
        print(f"ok: featherpad, {name}: the marker ({x:.0f}, {y:.0f}) is on the caret "
              f"(x {cx}, y {top}-{bottom})")


def run_checks(args):
    with Desktop(accessibility=True, compositor=False) as desk:
        bundle = make_bundle(args.build, args.source, desk.root)
        app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
        wait_for("the key tap to run with the page's hotkeys",
                 lambda: "단축키 9개, 탭 true" in app.stderr() or not app.running(), timeout=30)
        if not app.running():
            raise Failure("the application ended early")
        time.sleep(1.0)  # it tells the desktop that an assistive client runs
        for name, command, expect_caret in cases(desk.root):
            target = desk.spawn(name, command, env={"GSETTINGS_BACKEND": "memory"})
            windows = wait_for(f"{name}'s window", lambda: desk.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(target.pid)],
                check=False).split(), timeout=60)
            window = windows[-1]
            desk.run(["xdotool", "windowactivate", "--sync", window])
            time.sleep(2.0)
            desk.run(["xdotool", "type", "--delay", "40", "hello "])
            time.sleep(1.0)
            (wx, wy, ww, wh), _ = desk.geometry(window)
            x, y = landing(desk, app, window, expect_caret)
            if name == "chromium":
                # The browser lays its text out for assistive clients on the first question and
                # answers flat rectangles until then: the first shot lands on the field's edge.
                if not (wx <= x <= wx + ww and wy <= y <= wy + wh):
                    raise Failure(f"chromium: the first landing point ({x}, {y}) lies outside its "
                                  f"window")
                x, y = landing(desk, app, window, expect_caret)
            if expect_caret:
                if not (wx <= x <= wx + ww and wy <= y <= wy + wh):
                    raise Failure(f"{name}: the caret point ({x}, {y}) lies outside its window "
                                  f"{(wx, wy, ww, wh)}")
                # Two lines further down, at the start of a short line.
                desk.run(["xdotool", "key", "Return"])
                desk.run(["xdotool", "type", "--delay", "40", "two"])
                desk.run(["xdotool", "key", "Return"])
                desk.run(["xdotool", "type", "--delay", "40", "ab"])
                time.sleep(1.0)
                x3, y3 = landing(desk, app, window, expect_caret)
                if not (y3 - y >= 20 and x3 < x):
                    raise Failure(f"{name}: on the third line the marker is at ({x3}, {y3}), on "
                                  f"the first at ({x}, {y})")
                print(f"ok: {name}: the marker lands at its text caret ({x:.0f}, {y:.0f}) inside "
                      f"its window {(wx, wy, ww, wh)}, and at ({x3:.0f}, {y3:.0f}) on the third "
                      f"line")
                if name == "featherpad":
                    check_qt_lines(desk, app, window)
            else:
                if (round(x), round(y)) != POINTER:
                    raise Failure(f"{name}: the landing point ({x}, {y}) is not the pointer "
                                  f"{POINTER}")
                print(f"ok: {name}: nothing exposed, the marker lands at the pointer")
            desk.stop(target)


def main():
    return run_test("caret in other toolkits", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
