"""The real page in the real shell, on a private X11 desktop.

Starts the built application itself (its own resources/web, the page users get) with debugging
and dry-run on, on a private Xvfb desktop with openbox and a compositing manager, with a saved
page state written before the start and a plain window to hand the keyboard back to. The page's
state is read with the "vantrel.eval" trigger, and a listener put in front of the bridge's
message handler by that same trigger records what the page posts. It shows that:

- the page boots from the saved state (its magazine and position on the display) and sends that
  state's hotkeys;
- the trigger ("vantrel.0") makes it post `fire` with the saved magazine's shots in order, each
  with its own way, follow-up key and lead, and the shell takes them; the moved position is
  saved, with a field this page does not know kept;
- a copy made with xclip shows up in the field magazine ("현장 탄창") of the panel;
- opening the panel ("vantrel.3") shows it and reports its rectangle; with the pointer over it
  the shell captures the mouse and a click reaches the page, outside it a click reaches the
  window below;
- clicking into the panel's search field grabs the keyboard (the overlay becomes the active
  window and typed text reaches the field); clicking elsewhere in the panel gives it back, and
  so does Escape, which closes the panel;
- screenshots of the display and of each tab of the panel are written as artefacts to
  $VANTREL_ARTIFACTS, or else to the build directory's "artifacts".
"""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xprop", "xwininfo", "xclip",
         "import", "convert")
DEBUG_LINE = re.compile(r"^\[gun \d+\.\d{3}\] (.*)$")
EVAL = "eval → "

TARGET = (20, 20, 160, 60)  # a window to hand the keyboard back to, clear of panel and display
LANDING = (420, 330)  # the pointer, where the dry run reports its shots
COPIED = "복사한 글 📋 copied"
SEARCHED = "copied"
# A state as an earlier run saved it: its own magazine half-way through, four hotkeys, and a
# field of a newer page.
SHOTS = [
    {"id": "s-e2e-1", "text": "첫 탄 \"따옴표\" ✓", "how": "type", "after": "tab", "lead": 40},
    {"id": "s-e2e-2", "text": "둘째 탄\n두 줄", "how": "paste", "after": "enter", "lead": 0},
    {"id": "s-e2e-3", "text": "셋째 탄", "how": "paste", "after": "none", "lead": 0},
]
STATE = {
    "version": 1,
    "gun": "pistol",
    "magazine": "m-e2e",
    "magazines": [
        {"id": "field", "name": "현장 탄창", "pos": 0, "shots": []},
        {"id": "m-e2e", "name": "시험 탄창", "pos": 1, "shots": SHOTS},
    ],
    "hotkeys": [
        {"id": 0, "key": 49, "meta": True, "alt": True},
        {"id": 1, "key": 5, "meta": True, "alt": True},
        {"id": 3, "key": 0, "meta": True, "alt": True},
        {"id": 11, "key": 18, "meta": True, "alt": True},
    ],
    "fromNewerPage": {"kept": ["이대로"]},
}

# Put in front of the bridge by the eval trigger: keeps a copy of every message the page posts.
# The handler object is held from the window: a wrapper nothing refers to may be collected and
# made anew without the listener.
LISTEN = """(() => {
  const handler = window.webkit.messageHandlers.gun;
  if (!window.__e2eSent) {
    const post = handler.postMessage.bind(handler);
    window.__e2eSent = [];
    window.__e2eHandler = handler;
    handler.postMessage = (m) => {
      window.__e2eSent.push(JSON.parse(JSON.stringify(m)));
      return post(m);
    };
  }
  return JSON.stringify(true);
})()"""


def debug_lines(app):
    return [m.group(1) for m in map(DEBUG_LINE.match, app.stderr().splitlines()) if m]


class Page:
    """The page inside the running shell, read and driven through the debug triggers."""

    def __init__(self, desk, app, notify, script):
        self.desk = desk
        self.app = app
        self.notify = notify
        self.script = script

    def post(self, name):
        result = subprocess.run([self.notify, name], env=self.desk.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=20)
        if result.returncode != 0:
            raise Failure(f"vantrel-notify {name} exited {result.returncode}: "
                          f"{result.stderr.decode(errors='replace')}")

    def evaluate(self, expression):
        """The JSON value of `expression` in the page."""
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(f"JSON.stringify({expression})")
        seen = self.evals()
        self.post("vantrel.eval")
        wait_for(f"the page to evaluate {expression!r}", lambda: len(self.evals()) > len(seen),
                 timeout=10)
        line = self.evals()[len(seen)]
        if line == "- ":  # undefined
            return None
        if line.startswith("- "):
            raise Failure(f"evaluating {expression!r} failed: {line[2:]}")
        return json.loads(line)

    def start_listening(self):
        """Waits for the page to be ready (the shell subscribes to the triggers while it
        launches), then puts the listener in front of the bridge."""
        with open(self.script, "w", encoding="utf-8") as f:
            f.write("document.documentElement.dataset.ready === 'true'")

        def ready():
            seen = len(self.evals())
            self.post("vantrel.eval")
            try:
                wait_for("an answer", lambda: len(self.evals()) > seen, timeout=1.0)
            except Failure:
                return False
            return self.evals()[seen] == "true "
        wait_for("the page to be ready", ready, timeout=30, interval=0.2)
        self.evaluate(LISTEN)

    def evals(self):
        return [line[len(EVAL):] for line in debug_lines(self.app) if line.startswith(EVAL)]

    def sent(self, kind):
        return self.evaluate(f"window.__e2eSent.filter((m) => m.type === {json.dumps(kind)})")

    def text(self, selector):
        return self.evaluate(f"document.querySelector({json.dumps(selector)})?.textContent")

    def rect(self, selector):
        r = self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                          ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")
        return tuple(r)

    def wait(self, what, expression, timeout=10):
        return wait_for(what, lambda: self.evaluate(expression), timeout=timeout, interval=0.2)


class Screen:
    def __init__(self, desk, app, overlay, artifacts):
        self.desk = desk
        self.app = app
        self.overlay = overlay
        self.artifacts = artifacts
        (self.ox, self.oy, _, _), _ = desk.geometry(overlay)

    def to_screen(self, x, y):
        return int(self.ox + x), int(self.oy + y)

    def move(self, x, y):
        self.desk.run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def click_page(self, rect):
        """A real click in the middle of `rect` (page coordinates, inside the panel) once the
        shell's pointer poll has captured the mouse there."""
        self.move(*self.to_screen(rect[0] + rect[2] / 2, rect[1] + rect[3] / 2))
        wait_for("the shell to capture the mouse over the panel", self.captured)
        self.desk.run(["xdotool", "click", "1"])

    def captured(self):
        lines = [line for line in debug_lines(self.app) if line.startswith("pass ")]
        return bool(lines) and lines[-1] == "pass false"

    def active(self):
        out = self.desk.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"])
        found = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(found.group(1), 16) if found else 0

    def frame(self):
        return self.desk.screenshot()

    def settled(self, what, since=None, shows=(), timeout=30):
        """The screen once it has changed from the frame `since` (when given), shows each
        (x, y, test) of `shows` (page coordinates, `test` of the pixel there) and has held still
        for a moment. The web view paints a little after the page has changed, and much later
        for its first frame on a software renderer."""
        last = self.frame()
        still = 0

        def ready():
            nonlocal last, still
            image = self.frame()
            changed = since is None or rows_differing(image, since) > 10
            drawn = all(test(image.pixel(*self.to_screen(x, y))) for x, y, test in shows)
            still = still + 1 if rows_differing(image, last) <= 3 else 0
            last = image
            return image if changed and drawn and still >= 2 else None
        return wait_for(what, ready, timeout=timeout, interval=0.3)

    def save(self, image, name):
        path = os.path.join(self.artifacts, name)
        image.save_png(path, env=self.desk.env)
        if not os.path.exists(path):
            raise Failure(f"the screenshot {path} was not written")
        return path


def rows_differing(a, b):
    """How many pixel rows differ between two screenshots of the same size."""
    stride = a.width * 3
    return sum(a.pixels[i:i + stride] != b.pixels[i:i + stride]
               for i in range(0, len(a.pixels), stride))


def painted(pixel):
    """The dark background of the panel and of the display (also dimmed) over the desktop's
    grey."""
    return sum(pixel) < 300


def amber(pixel):
    """The accent of the landing marker."""
    r, g, b = pixel
    return r > 180 and g > 110 and b < 120


def write_saved_state(desk):
    folder = os.path.join(desk.env["XDG_CONFIG_HOME"], "dev.orrinlake.vantrel")
    os.makedirs(folder)
    with open(os.path.join(folder, "defaults.json"), "w", encoding="utf-8") as f:
        json.dump({"state": json.dumps(STATE, ensure_ascii=False)}, f, ensure_ascii=False)
    return os.path.join(folder, "defaults.json")


def saved_state(path):
    with open(path, encoding="utf-8") as f:
        return json.loads(json.load(f)["state"])


def overlay_of(desk, app):
    for window in desk.windows_of(app.pid):
        if desk.run(["xdotool", "getwindowname", str(window)], check=False).strip() == "Vantrel":
            if desk.geometry(window)[1]:
                return window
    return None


def check_boot(page, screen):
    wait_for("the saved hotkeys to reach the key tap",
             lambda: "단축키 4개, 탭 true" in debug_lines(page.app), timeout=10)
    shown = page.evaluate("['.hud-mag', '.hud-pos', '.hud-next-text'].map("
                          "(s) => document.querySelector(s).textContent)")
    if shown != ["시험 탄창", "1/3", "둘째 탄 ⏎ 두 줄"]:
        raise Failure(f"the display shows {shown}, not the saved magazine at round 2 of 3")
    screen.settled("the display on screen", shows=[hud_point(page)])
    print(f"ok: the page booted from the saved state (display {shown}, on screen) and its 4 "
          "hotkeys reached the key tap")


def hud_point(page):
    x, y, _, h = page.rect(".hud")
    return (x + 6, y + h / 2, painted)


def panel_point(page):
    x, y, _, h = page.rect(".panel")
    return (x + 8, y + h / 2, painted)


def check_trigger(page, screen, state_path):
    screen.move(*screen.to_screen(*LANDING))  # where the dry run's shots land
    for n in (1, 2):
        page.post("vantrel.0")
        wait_for(f"trigger {n} to reach the fire engine", lambda: len(dry_shots(page.app)) >= n)
    fired = dry_shots(page.app)
    wanted = [dry_line(s) for s in SHOTS[1:]]
    if fired != wanted:
        raise Failure(f"the triggers fired {fired}, wanted {wanted}")
    posted = page.sent("fire")
    wanted_posts = [fire_message(s) for s in SHOTS[1:]]
    if posted != wanted_posts:
        raise Failure(f"the page posted {posted}, wanted {wanted_posts}")
    print(f"ok: two triggers posted fire with rounds 2 and 3 of the saved magazine, each with its "
          f"way, follow-up key and lead, and the shell took them: {fired}")

    def position_saved():
        stored = saved_state(state_path)
        magazine = next((m for m in stored["magazines"] if m.get("id") == "m-e2e"), {})
        return stored if magazine.get("pos") == 3 else None
    try:
        stored = wait_for("the page to save the new position", position_saved, timeout=10)
    except Failure:
        raise Failure(f"the saved state is {saved_state(state_path)}") from None
    if stored.get("fromNewerPage") != STATE["fromNewerPage"]:
        raise Failure(f"the unknown field was saved as {stored.get('fromNewerPage')!r}")
    print("ok: the new position was saved, with the field this page does not know kept")

    page.post("vantrel.0")  # the pistol wraps to round 1
    wait_for("the third trigger", lambda: len(dry_shots(page.app)) == 3)
    if (dry_shots(page.app)[-1], page.sent("fire")[-1]) != (dry_line(SHOTS[0]),
                                                            fire_message(SHOTS[0])):
        raise Failure(f"after the last round the pistol posted {page.sent('fire')[-1]} and the "
                      f"shell wrote {dry_shots(page.app)[-1]!r}")
    page.wait("the display to show the next round and the landing marker",
              "document.querySelector('.hud-pos').textContent === '1/3' && "
              "document.querySelector('.marker') !== null")
    hud = hud_point(page)

    def marked():
        image = screen.frame()
        at = image.pixel(*screen.to_screen(*LANDING))
        return image if amber(at) and painted(image.pixel(*screen.to_screen(*hud[:2]))) else None
    try:
        image, note = wait_for("the landing marker on screen", marked, timeout=5), "with"
    except Failure:
        # The marker lives 1.5 s; a screen that is slow to paint may miss it.
        image = screen.settled("the display on screen", shows=[hud])
        note = "without (it faded before the screen showed it)"
    path = screen.save(image, "page-hud.png")
    print(f"ok: the third trigger wrapped to round 1 (typed, Tab, lead 40); display {note} the "
          f"landing marker in {path}")


def dry_shots(app):
    return [line for line in debug_lines(app) if line.startswith("발사(연습) ")]


def dry_line(shot):
    """What the shell writes for `shot` in a dry run."""
    after = "-" if shot["after"] == "none" else shot["after"]
    return f"발사(연습) {json.dumps(shot['text'], ensure_ascii=False)} after={after}"


def fire_message(shot):
    return {"type": "fire", "text": shot["text"], "how": shot["how"],
            "after": None if shot["after"] == "none" else shot["after"], "lead": shot["lead"]}


def check_panel(page, screen, target, target_window):
    screen.move(*screen.to_screen(TARGET[0] + 40, TARGET[1] + 30))
    before = screen.settled("the screen before the panel opens")
    page.post("vantrel.3")
    page.wait("the panel to show", "!document.querySelector('.panel').hidden")
    screen.settled("the panel on screen", since=before, shows=[panel_point(page)])
    shown = page.rect(".panel")
    wait_for("the panel's rectangle to be reported",
             lambda: (page.sent("panelRect") or [{}])[-1].get("rect") ==
             dict(zip("xywh", page.rect(".panel"))))
    reported = page.sent("panelRect")[-1]["rect"]
    if not (shown[2] > 400 and shown[3] > 300):
        raise Failure(f"the panel is only {shown[2]}x{shown[3]}")

    # Outside the panel a click reaches the window below.
    x, y = screen.to_screen(TARGET[0] + 40, TARGET[1] + 30)
    screen.desk.run(["xdotool", "click", "1"])
    wait_for("the click outside the panel to reach the window below",
             lambda: f"press {x} {y}" in target.stdout())
    screen.desk.run(["xdotool", "windowactivate", "--sync", str(target_window)])
    wait_for("the window below to be active", lambda: screen.active() == target_window)

    # Over the panel the shell takes the mouse; a click on the magazines tab reaches the page.
    captured = debug_lines(page.app).count("pass false")
    screen.click_page(page.rect("#tab-magazines"))
    if debug_lines(page.app).count("pass false") != captured + 1:
        raise Failure("moving over the panel did not write one 'pass false'")
    page.wait("the click to select the magazines tab",
              "document.querySelector('#tab-magazines').getAttribute('aria-selected') === 'true'")
    print(f"ok: the panel shows (on screen) and reported its rectangle {reported}; over it the "
          "shell captured the mouse (pass false) and a click reached the page; outside it a "
          "click reached the window below")


def check_copy(page, screen):
    source = os.path.join(screen.desk.root, "copied.txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write(COPIED)
    with open(source, "rb") as stdin:
        owner = screen.desk.spawn("xclip", ["xclip", "-quiet", "-selection", "clipboard"],
                                  stdin=stdin)
    try:
        page.wait("the copy to reach the field magazine",
                  "document.querySelector('[data-fkey=\"mag-field\"] .count').textContent === '1'")
    finally:
        screen.desk.stop(owner)
    before = screen.settled("the screen before the field magazine opens")
    screen.click_page(page.rect('[data-fkey="mag-field"]'))
    page.wait("the field magazine to open",
              "document.querySelector('.mag-title h3')?.textContent === '현장 탄창'")
    titles = page.evaluate("[...document.querySelectorAll('.shots .shot-title')]"
                           ".map((e) => e.textContent)")
    if titles != [COPIED]:
        raise Failure(f"the field magazine holds {titles}, wanted [{COPIED!r}]")
    path = screen.save(screen.settled("the field magazine on screen", since=before,
                                      shows=[panel_point(page)]), "page-panel-field.png")
    print(f"ok: a copy made with xclip is the field magazine's shot {titles}; panel in {path}")


def check_typing(page, screen, target_window):
    def holds(window, what):
        try:
            wait_for(what, lambda: screen.active() == window, timeout=10)
        except Failure:
            raise Failure(f"{what}: the active window is {screen.active():#x}") from None

    search = page.rect('[data-fkey="search"]')
    # The panel took the keyboard as it opened, and gave it back when the window below was
    # activated.
    grabs, releases = len(page.sent("grabKeyboard")), len(page.sent("releaseKeyboard"))
    before = screen.settled("the screen before the search")
    screen.click_page(search)
    wait_for("the page to ask for the keyboard",
             lambda: len(page.sent("grabKeyboard")) == grabs + 1)
    holds(screen.overlay, "the overlay to become the active window")
    screen.desk.run(["xdotool", "type", "--delay", "40", SEARCHED])
    page.wait("the typed text to reach the search field",
              f"document.querySelector('[data-fkey=\"search\"]').value === {json.dumps(SEARCHED)}")
    found = page.text(".search-count")
    if found != "1개 찾음":
        raise Failure(f"searching {SEARCHED!r} shows {found!r}")
    path = screen.save(screen.settled("the search on screen", since=before,
                                      shows=[panel_point(page)]), "page-panel-search.png")

    # A click on the panel's foot moves the focus off the field: the keyboard goes back.
    screen.click_page(page.rect(".panel-foot"))
    wait_for("the page to give the keyboard back",
             lambda: len(page.sent("releaseKeyboard")) == releases + 1)
    holds(target_window, "the window below to be active again")
    print(f"ok: clicking into the search field grabbed the keyboard (the overlay became the "
          f"active window, typed text reached the field: {found}); clicking the panel's foot "
          f"gave it back; panel in {path}")

    screen.click_page(search)
    wait_for("the page to ask for the keyboard again",
             lambda: len(page.sent("grabKeyboard")) == grabs + 2)
    holds(screen.overlay, "the overlay to become the active window again")
    screen.desk.run(["xdotool", "key", "Escape"])
    page.wait("Escape to close the panel", "document.querySelector('.panel').hidden")
    if len(page.sent("closePanel")) != 1:
        raise Failure(f"Escape posted {page.sent('closePanel')}, not one closePanel")
    holds(target_window, "the window below to be active after Escape")
    print("ok: Escape in the field closed the panel and the keyboard went back")


def save_tabs(page, screen):
    """The other tabs of the panel, for a person to look at."""
    page.post("vantrel.3")
    page.wait("the panel to show again", "!document.querySelector('.panel').hidden")
    screen.move(*screen.to_screen(TARGET[0] + 40, TARGET[1] + 30))
    paths = []
    for tab in ("guns", "hotkeys", "backup", "magazines"):
        before = screen.settled(f"the screen before the {tab} tab")
        page.evaluate(f"document.querySelector('#tab-{tab}').click()")
        page.wait(f"the {tab} tab",
                  f"document.querySelector('.panel-body').dataset.tab === '{tab}'")
        image = screen.settled(f"the {tab} tab on screen", since=before,
                               shows=[panel_point(page)])
        paths.append(screen.save(image, f"page-panel-{tab}.png"))
    print(f"ok: the panel's tabs in {', '.join(paths)}")


def run_checks(args):
    binary = os.path.join(args.build, "vantrel")
    notify = os.path.join(args.build, "vantrel-notify")
    artifacts = os.environ.get("VANTREL_ARTIFACTS") or os.path.join(args.build, "artifacts")
    os.makedirs(artifacts, exist_ok=True)

    with Desktop() as desk:
        state_path = write_saved_state(desk)
        # A steady text caret, so that a screen with a focused field holds still.
        gtk = os.path.join(desk.env["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(gtk)
        with open(os.path.join(gtk, "settings.ini"), "w", encoding="utf-8") as f:
            f.write("[Settings]\ngtk-cursor-blink=false\n")
        target = desk.target(*TARGET, (60, 110, 170))
        target_window = int(re.search(r"ready (\d+)", target.stdout()).group(1))
        script = os.path.join(desk.root, "eval.js")
        app = desk.spawn("vantrel", [binary], env={
            "VANTREL_DEBUG": "1", "VANTREL_DRYRUN": "1", "VANTREL_EVAL": script})
        overlay = wait_for("the overlay", lambda: overlay_of(desk, app) or not app.running(),
                           timeout=30)
        if not app.running():
            raise Failure("the application ended early")
        page = Page(desk, app, notify, script)
        screen = Screen(desk, app, overlay, artifacts)
        page.start_listening()
        check_boot(page, screen)
        check_trigger(page, screen, state_path)
        check_panel(page, screen, target, target_window)
        check_copy(page, screen)
        check_typing(page, screen, target_window)
        save_tabs(page, screen)
        if not app.running():
            raise Failure("the application ended early")
        errors = [line for line in app.stderr().splitlines() if line.startswith("[web] ")]
        if errors:
            raise Failure(f"the page reported errors: {errors}")


def main():
    return run_test("page", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-notify"))


if __name__ == "__main__":
    sys.exit(main())
