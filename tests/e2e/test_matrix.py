"""The desktop matrix: shots into real applications, layouts, an input method and monitors.

One Vantrel (the shipped page, debug triggers on) and one session of each target application
run on a private Xvfb desktop per configuration; every cell arms a shot in the page through the
script trigger, presses the page's snipe chord Ctrl+Alt+2 with xdotool, and reads back what
landed: through AT-SPI for the GUI editors and Chromium, and for the terminals through a small
program in the terminal that records the raw bytes it receives. Each cell also compares the
landing point the page was told with the caret that AT-SPI gives (or, where the application
exposes none, with its window), and notes the shell's log line for the shot.

Covering design (the full cross product is not run):

- us, one monitor: every target x {paste, typed} x {ASCII, Hangul, emoji ZWJ, multi-line};
  the form of three fields in Chromium filled by typed shots with Tab and Return after;
  50 consecutive typed shots of Hangul and digits (the chord's own key among them) into Chromium;
  a shot of several lines with Enter after it into xfce4-terminal, whose prompt must be left to
  the user (no key of the shot may answer it); the panel opened by its chord over a terminal and
  closed by Esc (which must not reach the terminal); the panel's HUD-position list opened and chosen from by mouse (a list the page draws,
  found by its role="option" elements, or a popup window);
- us dvorak, de, ru+us and a lone ru: every target x {paste, typed} x ASCII;
- two monitors (a laptop on the left whose top edge is below the origin, the primary on the
  right) and three monitors (the primary in the middle): every target x typed x ASCII, with the
  overlay checked to cover the primary monitor;
- ibus with the Hangul engine in Hangul mode (a desktop of its own): every target x
  {paste, typed} x {ASCII, Hangul};
- fcitx5 with its Hangul input method in Hangul mode (a desktop of its own), which the matrix
  switches on in the target before every shot: every target x {paste, typed} x {ASCII, Hangul};
  fcitx5 must be on again after the shot;
- a chord held by another client before Vantrel starts (Ctrl+Alt+G, on the shared desktop):
  the debug log must name it, the status menu must have a line saying hotkeys are not active,
  and the panel's hotkeys tab must explain it.

The landing point is judged against the caret's rectangle from AT-SPI when the application gives
one (for featherpad, whose rectangles are wrong once the text has several lines, against the caret
seen blinking on the screen), else against the target's window; when it is the pointer, it is judged again on a small shot
after 2.2 s (a caret probe slower than 40 ms silences the next ones for 2 s), at most twice, and
not for a target that went to the pointer in the two cells before. A chord that does not reach
the page because a client holds the whole keyboard (a popup the last shot opened in the target)
is pressed again once Escape has closed it; the cell says so. A terminal's own prompt before a
paste of several lines (xfce4-terminal's) is answered as its user would answer it, with Return on
its focused Paste button; such a cell passes only as the documented fallback whose log line the
shell wrote.

A cell passes when the text landed exactly (a terminal receives a line break as CR and it is
read as LF) at a plausible point, or when it matches a documented fallback of FALLBACKS whose
log line the shell wrote. The report is a markdown table per configuration, written to
BUILD/artifacts/matrix.md, and with --write-doc also to MATRIX.md beside this file.

    test_matrix.py --build DIR --source DIR [--only CONFIG ...] [--targets TARGET ...]
                   [--write-doc]
"""

import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop as desktop_module  # noqa: E402
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xprop", "xwininfo", "xrandr",
         "setxkbmap", "xterm", "xfce4-terminal", "mousepad", "gnome-text-editor", "featherpad",
         "chromium", "ibus-daemon", "fcitx5", "gdbus")
TOOLS_SCRIPT = os.path.join(HERE, "matrix_tools.py")
FORM_PAGE = os.path.join(HERE, "pages", "matrix", "form.html")
DOC = os.path.join(HERE, "MATRIX.md")

SNIPE = "ctrl+alt+2"  # the page's second snipe chord: its key "2" is also in the ASCII text
PANEL = "ctrl+alt+a"
GRABBED = "ctrl+alt+g"  # the page's next-gun chord, held by another client in one configuration

TEXTS = {
    "ASCII": "typed-ok AZ az 123 @~ ^`'\" {}|<>?",
    "Hangul": "한글 입력 시험 가나다",
    "emoji ZWJ": "👩\u200d👩\u200d👧\u200d👦 👍🏽 🏳️\u200d🌈",
    "multi-line": "first line\n둘째 줄\n  third",
}
MODES = ("paste", "typed")

CONFIRMED = "exact once the user confirms"

# A shot that does not land exactly is accepted only as one of these: what the user is told
# (a line of the debug log, matched as a regular expression) and what must then have landed.
# Keys: (target or "*", mode or "*", text or "*", configuration or "*").
FALLBACKS = {
    ("*", "typed", "multi-line", "*"): {
        "landed": "exact", "log": r"^발사 붙여넣기 ",
        "why": "text with line breaks is never typed: it is pasted"},
    ("*", "typed", "*", "ibus"): {
        "landed": "exact", "log": r"^타자 대신 붙여넣기: ",
        "why": "an input method would change the typed keys: the shot is pasted"},
    ("xterm", "typed", "*", "fcitx5"): {
        "landed": "exact", "log": r"^타자 대신 붙여넣기: XIM",
        "why": "xterm reaches fcitx5 through XIM, whose server loses or holds back keys on the "
               "typist's changed keycodes: the shot is pasted"},
    ("xfce4-terminal", "*", "multi-line", "*"): {
        "landed": CONFIRMED,
        "log": r"^여러 줄 붙여넣기 — 터미널이 확인을 물을 수 있음 ",
        "why": "xfce4-terminal asks before it pastes text with a line feed (its own prompt, on by "
               "default, also with bash's bracketed paste on): nothing lands until the user "
               "confirms; the matrix presses the prompt's focused Paste button with Return"},
}

# Applications that expose no accessibility at all: there is no caret to find, and the landing
# point is the pointer's, the rule for every application without one; the log says "과녁 마우스".
NO_ACCESSIBILITY = {"xterm"}

# Applications whose character extents are wrong once the text has several lines (Qt 5's plain
# text editor gives every paragraph the first one's top): the landing point is judged against
# the caret seen blinking on the screen instead.
BLINK_REFERENCE = {"featherpad"}

# Faults found by this matrix and not yet mended, by (target, mode, text, configuration) and the
# verdict they cover. Such a cell still shows as failing in the report (marked as known); it does
# not fail the run, so that a new fault anywhere else does. Each entry names what goes wrong.
KNOWN_FAULTS = {
}


def known_fault(cell):
    for key, (verdict, why) in KNOWN_FAULTS.items():
        if all(k in ("*", c) for k, c in zip(key, (cell.target, cell.mode, cell.text,
                                                   cell.config))) \
                and cell.verdict.startswith(verdict):
            return why
    return None


def fallback_for(*cell, landed=None):
    """The most specific entry of FALLBACKS for (target, mode, text, configuration), of those
    where `landed` lands when it is given, or None."""
    matches = [(key.count("*"), entry) for key, entry in FALLBACKS.items()
               if all(k in ("*", c) for k, c in zip(key, cell))
               and landed in (None, entry["landed"])]
    return min(matches, key=lambda m: m[0])[1] if matches else None


# ---- configurations ----

TWO = [("laptop", 0, 304, 1280, 720, "none"), ("*desk", 1280, 0, 1280, 1024, "screen")]
THREE = [("left", 0, 256, 1024, 768, "none"), ("*middle", 1024, 0, 1024, 1024, "screen"),
         ("right", 2048, 0, 512, 1024, "none")]

LAYOUTS = {
    "us": ["-layout", "us"],
    "dvorak": ["-layout", "us", "-variant", "dvorak"],
    "de": ["-layout", "de"],
    "ru+us": ["-layout", "ru,us", "-option", "grp:alt_shift_toggle"],
    "ru": ["-layout", "ru"],
}


class Config:
    def __init__(self, name, layout="us", monitors=None, cells=(), note=""):
        self.name = name
        self.layout = layout
        self.monitors = monitors
        self.cells = cells
        self.note = note


def every_target(modes, texts):
    return [(t, m, x) for t in TARGET_NAMES for m in modes for x in texts]


TARGET_NAMES = ("xterm", "xfce4-terminal", "mousepad", "gnome-text-editor", "featherpad",
                "chromium")

# Configurations of the shared desktop, in the order they run.
DESKTOP_CONFIGS = [
    Config("us", "us", None, every_target(MODES, TEXTS), "one monitor"),
    Config("dvorak", "dvorak", None, every_target(MODES, ["ASCII"])),
    Config("de", "de", None, every_target(MODES, ["ASCII"])),
    Config("ru+us", "ru+us", None, every_target(MODES, ["ASCII"])),
    Config("ru", "ru", None, every_target(MODES, ["ASCII"]), "a lone layout without Latin keys"),
    Config("2 monitors", "us", TWO, every_target(["typed"], ["ASCII"]),
           "laptop left (no monitor at the origin), primary right"),
    Config("3 monitors", "us", THREE, every_target(["typed"], ["ASCII"]), "primary in the middle"),
]
IBUS_CONFIG = Config("ibus", "us", None, every_target(MODES, ["ASCII", "Hangul"]),
                     "ibus-hangul in Hangul mode")
FCITX_CONFIG = Config("fcitx5", "us", None, every_target(MODES, ["ASCII", "Hangul"]),
                      "fcitx5-hangul in Hangul mode")
# The input methods' desktops, by name.
IM_CONFIGS = {"ibus": IBUS_CONFIG, "fcitx5": FCITX_CONFIG}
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
PROBE = {"text": "·", "how": "type"}
RACE_SHOTS = 50
RACE_TEXT = "가나다 123 한글 2"


# ---- the desktop and its applications ----

class Reader:
    """The AT-SPI reader (matrix_tools.py atspi) as a child of the desktop."""

    def __init__(self, desk):
        self.process = desk.spawn("atspi-reader", [PYTHON, TOOLS_SCRIPT, "atspi"],
                                  stdin=subprocess.PIPE)
        self.stdout = open(self.process.stdout_path, "rb")
        self.asked = 0
        self.partial = b""

    def ask(self, **request):
        """The reader's answer to `request`; answers to earlier requests that came too late are
        passed over."""
        self.asked += 1
        request["id"] = self.asked
        self.process.popen.stdin.write((json.dumps(request) + "\n").encode())
        self.process.popen.stdin.flush()
        deadline = time.monotonic() + 15
        while True:
            if time.monotonic() > deadline or not self.process.running():
                raise Failure("the AT-SPI reader did not answer")
            chunk = self.stdout.readline()
            if not chunk:
                time.sleep(0.01)
                continue
            self.partial += chunk
            if self.partial.endswith(b"\n"):
                reply = json.loads(self.partial)
                self.partial = b""
                if reply.pop("id", None) == self.asked:
                    return reply


class LogTail:
    """The lines a program wrote to standard error so far, read incrementally."""

    def __init__(self, path):
        self.file = open(path, "rb")
        self.lines = []
        self.rest = b""

    def __call__(self):
        data = self.file.read()
        if data:
            parts = (self.rest + data).split(b"\n")
            self.rest = parts.pop()
            self.lines.extend(part.decode("utf-8", "replace") for part in parts)
        return self.lines


class Target:
    """One application the shots go into, started once per desktop."""

    def __init__(self, name, session):
        self.name = name
        self.session = session
        self.desk = session.desk
        self.record = None
        self.window = None
        self.pointer_streak = 0  # cells in a row whose landing point was the pointer
        env = dict(session.im_env)
        if name in ("xterm", "xfce4-terminal"):
            self.record = os.path.join(self.desk.root, f"{name}.bytes")
            open(self.record, "wb").close()
            reader = [PYTHON, TOOLS_SCRIPT, "record", self.record]
            argv = (["xterm", "-u8", "-fa", "DejaVu Sans Mono", "-e"] + reader if name == "xterm"
                    else ["xfce4-terminal", "--disable-server", "-x"] + reader)
        elif name == "mousepad":
            argv = ["mousepad", "--disable-server"]
            env["GSETTINGS_BACKEND"] = "memory"
        elif name == "gnome-text-editor":
            argv = ["gnome-text-editor", "--standalone", "--ignore-session"]
            env["GSETTINGS_BACKEND"] = "memory"
        elif name == "featherpad":
            argv = ["featherpad"]
            env.update(QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        else:
            argv = ["chromium", "--no-sandbox", "--force-renderer-accessibility",
                    f"--user-data-dir={os.path.join(self.desk.root, 'chromium')}",
                    "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                    "--password-store=basic", "--disable-features=Translate",
                    f"--app=file://{FORM_PAGE}"]
            env["ACCESSIBILITY_ENABLED"] = "1"
        self.argv, self.env = argv, env
        self.exits = []  # the exit statuses of earlier runs that ended during the matrix
        self.process = self.desk.spawn(name, argv, env=env)

    def restart(self):
        """Starts the application again after it exited, in the same place."""
        self.exits.append(self.process.popen.returncode)
        self.window = None
        self.process = self.desk.spawn(f"{self.name}-{len(self.exits)}", self.argv, env=self.env)
        wait_for(f"{self.name}'s window", self.find_window, timeout=60)
        wait_for(f"{self.name} to be readable", self.ready, timeout=60)
        _name, x, y, _w, _h, _primary = self.session.primary()
        self.place(x + 40, y + 40)
        time.sleep(0.3)

    def find_window(self):
        out = self.desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                            check=False)
        windows = out.split()
        if windows:
            self.window = windows[-1]
        return self.window

    def place(self, x, y):
        self.desk.run(["xdotool", "windowsize", self.window, "900", "560", "windowmove",
                       self.window, str(x), str(y)], check=False)

    def rect(self):
        return self.desk.geometry(self.window)[0]

    def active(self):
        return self.desk.run(["xdotool", "getactivewindow"], check=False).strip() == self.window

    def activate(self):
        for command in ("windowactivate", "windowactivate", "windowfocus"):
            self.desk.run(["xdotool", command, self.window], check=False)
            try:
                wait_for(f"{self.name} to be the active window", self.active, timeout=4)
                return
            except Failure:
                # A dialog or popup of the target may stand in the way.
                self.desk.run(["xdotool", "key", "Escape"], check=False)
        if not self.process.running():
            raise Failure(f"{self.name} exited (status {self.process.popen.returncode})")
        self.session.screenshot(f"activate-{self.name}")
        raise Failure(f"{self.name}'s window could not be made the active one")

    def read(self, caret=False):
        """{"text", and for AT-SPI targets "at"/"before" caret rectangles}; for a terminal, with
        `caret`, also "screen": its screen's text, caret and rectangles where it exposes them."""
        if self.record:
            with open(self.record, "rb") as f:
                raw = f.read()
            text = raw.decode("utf-8", "backslashreplace").replace("\r\n", "\n").replace("\r", "\n")
            reading = {"text": text}
            if caret and self.name not in NO_ACCESSIBILITY:
                screen = self.session.reader.ask(op="caret", pid=self.process.pid)
                if "text" in screen:
                    reading["screen"] = screen
            return reading
        return self.session.reader.ask(op="text", pid=self.process.pid)

    def ready(self):
        if self.record:
            return True  # the recorder runs once the terminal's window is there
        return "text" in self.read()


class Session:
    """One private desktop: Vantrel, the targets and the AT-SPI reader."""

    def __init__(self, desk, args, im=None, grab=None):
        self.desk = desk
        self.args = args
        self.im_env = {}
        self.grabber = None
        self.shots = 0
        self.monitors_set = False
        self.screen = None  # the primary monitor and the overlay's rectangle, once asked for
        self.eval_path = os.path.join(desk.root, "matrix-eval.js")
        if grab:
            self.grabber = desk.spawn("grabber", [PYTHON, TOOLS_SCRIPT, "grab", grab])
            wait_for("the other client's grab", lambda: "grabbed" in self.grabber.stdout())
        self.im = im
        if im == "ibus":
            self.start_ibus()
        elif im == "fcitx5":
            self.start_fcitx()
        bundle = desktop_module.make_bundle(args.build, os.path.join(desk.root, "bundle"))
        env = dict(self.im_env, VANTREL_DEBUG="1", VANTREL_EVAL=self.eval_path)
        self.app = desk.spawn("vantrel", [bundle], env=env)
        self.log = LogTail(self.app.stderr_path)
        wait_for("Vantrel to bind the page's hotkeys",
                 lambda: any(re.search(r"\] 단축키 \d+개, 탭 ", line) for line in self.log())
                 or not self.app.running(), timeout=60)
        if not self.app.running():
            raise Failure("Vantrel ended early")
        self.reader = Reader(desk)
        self.targets = {name: Target(name, self) for name in TARGET_NAMES
                        if not args.targets or name in args.targets}
        for target in self.targets.values():
            wait_for(f"{target.name}'s window", target.find_window, timeout=60)
        for target in self.targets.values():
            wait_for(f"{target.name} to be readable", target.ready, timeout=60)
        self.place_targets()

    def start_ibus(self):
        desk = self.desk
        desk.run(["gsettings", "set", "org.freedesktop.ibus.general", "preload-engines",
                  "['hangul']"])
        desk.run(["gsettings", "set", "org.freedesktop.ibus.engine.hangul",
                  "initial-input-mode", "hangul"])
        desk.spawn("ibus-daemon", ["ibus-daemon", "--xim", "--panel", "disable", "--replace"])
        wait_for("the ibus daemon",
                 lambda: "hangul" in desk.run(["ibus", "list-engine"], check=False), timeout=30)
        wait_for("the Hangul engine to be current",
                 lambda: desk.run(["ibus", "engine", "hangul"], check=False) == "" and
                 desk.run(["ibus", "engine"], check=False).strip() == "hangul", timeout=30)
        self.im_env = {"GTK_IM_MODULE": "ibus", "QT_IM_MODULE": "ibus", "XMODIFIERS": "@im=ibus"}

    def start_fcitx(self):
        folder = os.path.join(self.desk.env["XDG_CONFIG_HOME"], "fcitx5")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "profile"), "w", encoding="utf-8") as f:
            f.write(FCITX_PROFILE)
        self.desk.spawn("fcitx5", ["fcitx5", "--disable=classicui,notificationitem,kimpanel"])
        wait_for("fcitx5's controller", lambda: self.fcitx("State", check=False), timeout=30)
        self.im_env = {"GTK_IM_MODULE": "fcitx", "QT_IM_MODULE": "fcitx",
                       "XMODIFIERS": "@im=fcitx"}

    def fcitx(self, method, check=True):
        """The answer of fcitx5's controller to `method`, as gdbus prints it ("" on failure)."""
        return self.desk.run(["gdbus", "call", "--session", "--dest", "org.fcitx.Fcitx5",
                              "--object-path", "/controller", "--method",
                              f"org.fcitx.Fcitx.Controller1.{method}"], check=check).strip()

    def fcitx_hangul(self):
        """Switches fcitx5 on (its Hangul input method) in the focused window: False when its
        input context there does not take it."""
        try:
            wait_for("fcitx5 in Hangul mode", lambda: self.fcitx("Activate", check=False) == "()"
                     and self.fcitx("State", check=False) == "(2,)", timeout=5, interval=0.2)
            return True
        except Failure:
            return False

    # ---- the screen ----

    def monitors(self):
        """[(name, x, y, w, h, primary)] as RandR lists them."""
        out = self.desk.run(["xrandr", "--listmonitors"])
        found = []
        for line in out.splitlines()[1:]:
            m = re.match(r"\s*\d+: ([+*]*)(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
            if m:
                found.append((m.group(2), int(m.group(5)), int(m.group(6)), int(m.group(3)),
                              int(m.group(4)), "*" in m.group(1)))
        return found

    def primary(self):
        if self.screen is None:
            monitors = self.monitors()
            primary = next((m for m in monitors if m[5]), monitors[0])
            self.screen = (primary, self.find_overlay())
        return self.screen[0]

    def overlay(self):
        self.primary()
        return self.screen[1]

    def set_monitors(self, monitors):
        for name, *_rest in self.monitors():
            self.desk.run(["xrandr", "--delmonitor", name], check=False)
        for name, x, y, w, h, output in monitors:
            self.desk.run(["xrandr", "--setmonitor", name, f"{w}/{w // 4}x{h}/{h // 4}+{x}+{y}",
                           output])
        wait_for("the monitors to be set", lambda: len(self.monitors()) == len(monitors),
                 timeout=10)
        time.sleep(1.0)  # applications hear of the change
        self.screen = None
        self.place_targets()

    def place_targets(self):
        _name, x, y, _w, _h, _primary = self.primary()
        for target in self.targets.values():
            target.place(x + 40, y + 40)
        time.sleep(0.3)

    def find_overlay(self):
        """The overlay window's rectangle: Vantrel's largest viewable window."""
        best = None
        for window in self.desk.windows_of(self.app.pid):
            try:
                rect, viewable = self.desk.geometry(window)
            except Failure:
                continue
            if viewable and (best is None or rect[2] * rect[3] > best[2] * best[3]):
                best = rect
        return best

    def park_pointer(self):
        """The pointer in the primary monitor's bottom-right corner, away from every target."""
        _name, x, y, w, h, _primary = self.primary()
        spot = (x + w - 3, y + h - 3)
        self.desk.run(["xdotool", "mousemove", str(spot[0]), str(spot[1])])
        return spot

    def set_layout(self, layout):
        self.desk.run(["setxkbmap", "-option", ""] + LAYOUTS[layout])
        time.sleep(0.5)  # applications hear of the new keymap

    # ---- the page ----

    def web_lines(self, prefix, since=0):
        lines = self.log()[since:]
        return [line[len("[web] "):] for line in lines if line.startswith("[web] " + prefix)]

    def log_mark(self):
        return len(self.log())

    def evaluate(self, script, expect):
        """Runs `script` in the page and waits for its result `expect` in the log."""
        with open(self.eval_path, "w", encoding="utf-8") as f:
            f.write(script)
        mark = self.log_mark()
        self.desk.run([os.path.join(self.args.build, "vantrel-notify"), "vantrel.eval"])
        wait_for(f"the page to answer {expect!r}",
                 lambda: any(expect in line for line in self.log()[mark:] if "eval → " in line),
                 timeout=10, interval=0.02)

    def query(self, expression):
        """The value of a page expression, through JSON."""
        self.shots += 1
        tag = f"q{self.shots}"
        script = f"(() => '{tag} ' + JSON.stringify(({expression}) ?? null))()"
        mark = self.log_mark()
        self.evaluate(script, tag + " ")
        for line in self.log()[mark:]:
            if f"eval → {tag} " in line:
                try:
                    return json.loads(line.split(f"eval → {tag} ", 1)[1].strip() or "null")
                except ValueError:
                    return None
        return None

    def page_fired(self, number, mark):
        try:
            wait_for("the page to fire", lambda: self.web_lines(f"matrix fire {number}", mark),
                     timeout=4, interval=0.02)
            return True
        except Failure:
            return False

    def keyboard_held(self):
        result = subprocess.run([PYTHON, TOOLS_SCRIPT, "keyboard"], env=self.desk.env,
                                capture_output=True, timeout=20)
        return result.returncode == 1

    def screenshot(self, name):
        artifacts = os.path.join(self.args.build, "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        try:
            self.desk.screenshot().save_png(os.path.join(artifacts, f"matrix-{name}.png"),
                                            env=self.desk.env)
        except (subprocess.SubprocessError, Failure):
            pass

    def arm(self, shot):
        """The next press of the snipe chord fires `shot` ({text, how, after})."""
        self.shots += 1
        script = ARM_SCRIPT.replace("SHOT", json.dumps(shot)).replace("NUMBER", str(self.shots))
        self.evaluate(script, f"armed {self.shots}")
        return self.shots


# Installed into the page at the first shot: the snipe hook fires the armed shot (and otherwise
# does what the page does), and every landing point the shell reports is logged.
ARM_SCRIPT = """(() => {
  const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
  const m = window.__matrix || (window.__matrix = {});
  if (!m.installed) {
    const snipe = window.__gunSnipe;
    window.__gunSnipe = (n) => {
      if (!m.shot) return snipe && snipe(n);
      const shot = m.shot;
      m.shot = null;
      log(`matrix fire ${m.number}`);
      window.zindle.fire(shot);
    };
    const panel = window.__gunPanel;
    window.__gunPanel = (open) => {
      log(`matrix panel ${open}`);
      return panel && panel(open);
    };
    const shotAt = window.__gunShotAt;
    window.__gunShotAt = (x, y, text) => {
      log(`matrix at ${x} ${y}`);
      return shotAt && shotAt(x, y, text);
    };
    m.installed = true;
  }
  m.shot = SHOT;
  m.number = NUMBER;
  return `armed ${m.number}`;
})()
"""


# ---- one cell ----

class Cell:
    def __init__(self, config, target, mode, text):
        self.config = config
        self.target = target
        self.mode = mode
        self.text = text
        self.expected = TEXTS.get(text, text)
        self.landed = None
        self.landing = ""
        self.landing_ok = False
        self.log = ""
        self.verdict = ""
        self.passed = False
        self.known = None  # a known fault's description
        self.prompted = False  # the target asked before pasting, and was answered


def shell_lines(session, since):
    return [line.split("] ", 1)[1] for line in session.log()[since:]
            if line.startswith("[gun ") and "] " in line]


# The shell's last line for a shot (fired, or not), and the lines worth showing beside it.
SHOT_LINE = re.compile(r"^(발사 |쏘지 못|권한 없음)")
TOLD_LINE = re.compile(r"^(발사 |쏘지 못|권한 없음|붙여넣기 키 |타자 대신 붙여넣기|여러 줄 붙여넣기)")


def fire(session, target, shot, expected, settle_timeout=5.0):
    """Fires `shot` into `target`: what landed, the landing point's report and whether it is
    right, the shell's lines for the shot, and the target as read before."""
    if not target.active():
        target.activate()
    if session.im == "fcitx5" and not session.fcitx_hangul():
        return {"landed": None, "landing": "fcitx5 did not go into Hangul mode in the target",
                "lines": [], "ok": False, "before": {}}
    park = session.park_pointer()
    before = target.read(caret=True)
    if "text" not in before:
        return {"landed": None, "landing": f"unreadable: {before.get('error')}", "lines": [],
                "ok": False, "before": before}
    if target.name in BLINK_REFERENCE:
        before["blink"] = session.desk.blinking_caret(target.rect())
    number = session.arm(shot)
    mark = session.log_mark()
    session.desk.run(["xdotool", "key", SNIPE])
    if not session.page_fired(number, mark):
        # Another client holding the whole keyboard (a popup the previous shot opened) takes
        # the chord from the passive grab: Escape closes it, and the chord is pressed again.
        held = session.keyboard_held()
        if held:
            for _ in range(3):
                session.desk.run(["xdotool", "key", "Escape"])
                time.sleep(0.3)
                if not session.keyboard_held():
                    break
            session.desk.run(["xdotool", "key", SNIPE])
        if not held or not session.page_fired(number, mark):
            session.screenshot(f"chord-{number}")
            return {"landed": "", "landing": "the chord never reached the page" +
                    (" (another client holds the keyboard)" if held else ""), "ok": False,
                    "lines": shell_lines(session, mark), "before": before}
        note = "a popup held the keyboard before the shot; "
    else:
        note = ""
    # The shell's own line for the shot, then the text in the target.
    try:
        wait_for("the shell's line for the shot",
                 lambda: any(SHOT_LINE.search(line) for line in shell_lines(session, mark)),
                 timeout=6, interval=0.02)
    except Failure:
        pass
    goal = before["text"] + expected
    prompted = confirm_prompt(session, target, goal) if target.record and "\n" in expected \
        else False
    # A text that stopped changing for a second is what landed; one that has not changed at all
    # since before the shot may still be on its way (a paste the target has yet to ask for, on a
    # busy machine), so only the deadline ends that wait.
    deadline = time.monotonic() + settle_timeout
    last, stable_since = None, time.monotonic()
    while True:
        now = target.read().get("text")
        if now == goal:
            break
        if now != last:
            last, stable_since = now, time.monotonic()
        if time.monotonic() > deadline or \
                (now != before["text"] and time.monotonic() - stable_since > 1.0):
            break
        time.sleep(0.03)
    after = now or ""
    landed = after[len(before["text"]):] if after.startswith(before["text"]) else \
        f"(text replaced: {after!r})"
    landing, ok = judge_landing(session, target, before, mark, park)
    if session.im == "fcitx5":
        # The shell switches fcitx5 off for a typed shot: the user's mode is back after it.
        try:
            wait_for("fcitx5 on again", lambda: session.fcitx("State", check=False) == "(2,)",
                     timeout=3, interval=0.1)
        except Failure:
            landing, ok = f"{landing}; fcitx5 left {session.fcitx('State', check=False)}", False
    return {"landed": landed, "landing": note + landing, "lines": shell_lines(session, mark),
            "ok": ok, "before": before, "prompted": prompted}


PROMPT_TITLE = "Unsafe Paste"  # xfce4-terminal's "Warning: Potentially Unsafe Paste"


def confirm_prompt(session, target, goal, timeout=8.0):
    """Answers a terminal's prompt before a paste of several lines as its user would: Return on
    its focused Paste button. Whether there was one; waits until it shows or the text has landed
    (a terminal builds its first prompt slowly on a loaded desktop)."""
    def prompt():
        out = session.desk.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                str(target.process.pid), "--name", PROMPT_TITLE], check=False)
        return out.split()

    try:
        shown = wait_for("the terminal's prompt or the text",
                         lambda: prompt() or target.read()["text"] == goal, timeout=timeout,
                         interval=0.05)
    except Failure:
        return False
    if shown is True:
        return False
    window = shown[-1]
    wait_for("the prompt to have the focus", lambda: session.desk.run(
        ["xdotool", "getactivewindow"], check=False).strip() == window, timeout=5)
    time.sleep(0.2)  # the Paste button takes the focus once the prompt is shown
    session.desk.run(["xdotool", "key", "Return"])
    wait_for("the prompt to close", lambda: not prompt(), timeout=5)
    return True


def judge_landing(session, target, before, mark, park):
    try:  # the page's line can come after the shell's last line for the shot
        points = wait_for("the landing point", lambda: session.web_lines("matrix at ", mark),
                          timeout=2, interval=0.02)
    except Failure:
        return "no landing point reported", False
    x, y = (float(v) for v in points[-1].split()[2:4])
    overlay = session.overlay()
    if overlay is None:
        return "no overlay window", False
    sx, sy = overlay[0] + x, overlay[1] + y
    where = f"({sx:.0f},{sy:.0f})"
    primary = session.primary()
    notes = []
    ok = True
    if session.monitors_set and tuple(overlay[:2]) != primary[1:3]:
        notes.append(f"overlay at {overlay[:2]}, primary at {primary[1:3]}")
        ok = False
    if abs(sx - park[0]) <= 2 and abs(sy - park[1]) <= 2:
        return f"at the pointer {where}" + ("; " + "; ".join(notes) if notes else ""), False
    caret = caret_spot(before.get("screen", before))
    if caret is not None:
        cx, cy, h = caret
        near = abs(sx - cx) <= max(h, 20) and abs(sy - cy) <= h
        label = "caret" if near else f"off the caret by ({sx - cx:+.0f},{sy - cy:+.0f})"
        ok = ok and near
    else:
        wx, wy, ww, wh = target.rect()
        inside = wx <= sx <= wx + ww and wy <= sy <= wy + wh
        unseen = "no blinking caret seen" if "blink" in before else "no caret exposed"
        label = f"in the window ({unseen})" if inside else f"outside the window {where}"
        ok = ok and inside
    return "; ".join([label] + notes), ok


def caret_spot(reading):
    """(x, y, height) of the caret seen blinking, or from AT-SPI's rectangles, or None when
    none is plausible."""
    def plausible(rect):
        return rect and rect[3] > 1 and (rect[0] > 0 or rect[1] > 0)

    if "blink" in reading:
        if not reading["blink"]:
            return None
        x, top, bottom = reading["blink"]
        return x, (top + bottom) / 2, bottom - top + 1

    before, at = reading.get("before"), reading.get("at")
    if plausible(before):
        x, y, w, h = before
        # The character before the caret is a line break: the caret starts the next line.
        if reading["text"][reading["caret"] - 1:reading["caret"]] == "\n":
            return (at[0] if plausible(at) else x), y + h * 1.5, h
        return x + w, y + h / 2, h
    if plausible(at):
        x, y, _w, h = at
        return x, y + h / 2, h
    return None


def run_cell(session, cell):
    try:
        shoot_cell(session, cell)
    except Failure as failure:
        cell.landed, cell.landing, cell.log = None, str(failure).splitlines()[0], ""
        cell.verdict, cell.passed = f"not run: {cell.landing}", False
    mark = "ok" if cell.passed else ("KNOWN" if cell.known else "FAIL")
    print(f"{mark}: [{cell.config}] {cell.target} {cell.mode} {cell.text}: {cell.verdict}; "
          f"landing {cell.landing}; log {cell.log!r}", flush=True)


def shoot_cell(session, cell):
    target = session.targets[cell.target]
    if not target.process.running():
        target.restart()
    shot = {"text": cell.expected, "how": "type" if cell.mode == "typed" else "paste"}
    shot_result = fire(session, target, shot, cell.expected)
    cell.landed, cell.landing = shot_result["landed"], shot_result["landing"]
    cell.prompted = shot_result.get("prompted", False)
    lines, cell.landing_ok = shot_result["lines"], shot_result["ok"]
    # A target without accessibility has no caret to wait for.
    attempts = ("second", "third") if cell.target not in NO_ACCESSIBILITY else ()
    for attempt in attempts:
        if not cell.landing.startswith("at the pointer"):
            break
        # A caret probe slower than 40 ms silences the next ones for 2 s, which then go to the
        # pointer ("과녁 마우스" in the log), and a loaded desktop can be that slow (a terminal
        # answers one round of calls in 2 to 30 ms here, as its main loop is free): the landing
        # point is judged again on a small shot after the quiet period.
        time.sleep(2.2)
        again = fire(session, target, PROBE, PROBE["text"])
        cell.landing_ok = again["ok"]
        cell.landing = f"{again['landing']} ({attempt} shot; the ones before went to the pointer)"
    target.pointer_streak = target.pointer_streak + 1 if "at the pointer" in cell.landing else 0
    told = [line for line in lines if TOLD_LINE.search(line)]
    cell.log = "; ".join(told) if told else (lines[-1] if lines else "no log line")
    judge(cell, lines)


def judge(cell, lines):
    if cell.target in NO_ACCESSIBILITY and cell.landing.startswith("at the pointer") \
            and "overlay at" not in cell.landing \
            and any(line.startswith("과녁 마우스") for line in lines):
        cell.landing_ok = True
        cell.landing = cell.landing.replace("at the pointer", "at the pointer (no accessibility)",
                                            1)
    exact = cell.landed == cell.expected
    fallback = fallback_for(cell.target, cell.mode, cell.text, cell.config)
    told = fallback is not None and any(re.search(fallback["log"], line) for line in lines)
    if cell.prompted:
        # The text landed only once the terminal's prompt was answered: a fallback the user must
        # have been told about, never an exact cell.
        fallback = fallback_for(cell.target, cell.mode, cell.text, cell.config, landed=CONFIRMED)
        told = fallback is not None and any(re.search(fallback["log"], line) for line in lines)
        if fallback is not None and told and exact and cell.landing_ok:
            cell.verdict, cell.passed = f"fallback: {fallback['why']}", True
            return
        cell.verdict = (f"not exact: {'the text' if exact else shorten(cell.landed)} landed only "
                        f"once the terminal's prompt was confirmed" +
                        ("" if told else ", and the log did not say that it may ask"))
        return
    if exact and cell.landing_ok:
        cell.passed = True
        cell.verdict = f"exact ({fallback['why']})" if told and fallback["landed"] == "exact" \
            else "exact"
        return
    if fallback is not None and cell.landing_ok:
        lands = fallback["landed"] == "exact" and exact or fallback["landed"] == cell.landed
        if told and lands:
            cell.verdict, cell.passed = f"fallback: {fallback['why']}", True
            return
    if cell.landed is None:
        cell.verdict = f"not read ({cell.landing})"
    elif exact:
        cell.verdict = "exact text, wrong landing point"
    else:
        fired = any(line.startswith("발사") for line in lines)
        cell.verdict = f"not exact: {shorten(cell.landed)}" + \
            (" (logged as fired)" if fired else "")
    cell.known = known_fault(cell)
    if cell.known:
        cell.verdict += f" — known fault: {cell.known}"


def shorten(text, limit=60):
    shown = json.dumps(text, ensure_ascii=False)
    return shown if len(shown) <= limit else shown[:limit - 1] + "…\""


# ---- the scenarios beside the table ----

def run_form(session, results):
    """The three fields of Chromium's form, filled by typed shots with Tab, Tab and Return."""
    target = session.targets["chromium"]
    target.activate()
    session.reader.ask(op="focus", pid=target.process.pid, name="name")
    time.sleep(0.3)
    values = [("김하나", "tab"), ("hana@example.com", "tab"), ("서울 2", "enter")]
    for text, after in values:
        session.arm({"text": text, "how": "type", "after": after})
        mark = session.log_mark()
        session.desk.run(["xdotool", "key", SNIPE])
        wait_for("the shot", lambda: any(SHOT_LINE.search(line)
                                         for line in shell_lines(session, mark)), timeout=6)
    wanted = {"name": "김하나", "email": "hana@example.com", "city": "서울 2", "sent": "sent 1"}

    def fields():
        got = {f["name"]: f["text"] for f in
               session.reader.ask(op="fields", pid=target.process.pid).get("fields", [])}
        return {k: got.get(k) for k in wanted}

    try:
        wait_for("the form", lambda: fields() == wanted, timeout=4)
        results.append(("form of three fields (Chromium, typed, Tab, Tab, Return)", True,
                        "every field exact and the form sent"))
    except Failure:
        results.append(("form of three fields (Chromium, typed, Tab, Tab, Return)", False,
                        f"fields {fields()}"))
    # Back to the text area for the cells after.
    session.reader.ask(op="focus", pid=target.process.pid, name="notes")


def run_race(session, results):
    """Consecutive typed shots of Hangul and the chord's own digit into Chromium."""
    target = session.targets["chromium"]
    exact = 0
    misses = []
    for _ in range(RACE_SHOTS):
        landed = fire(session, target, {"text": RACE_TEXT, "how": "type"}, RACE_TEXT,
                      settle_timeout=4.0)["landed"]
        if landed == RACE_TEXT:
            exact += 1
        else:
            misses.append(landed)
    results.append((f"{RACE_SHOTS} consecutive typed shots {RACE_TEXT!r} into Chromium",
                    exact == RACE_SHOTS, f"{exact}/{RACE_SHOTS} exact" +
                    (f"; first miss {shorten(misses[0])}" if misses else "")))
    print(f"{'ok' if exact == RACE_SHOTS else 'FAIL'}: race {exact}/{RACE_SHOTS}", flush=True)


def run_prompt_follow_up(session, results):
    """A shot of several lines with Enter after it into xfce4-terminal, which asks first."""
    name = "several lines with Enter after them into xfce4-terminal: the prompt is the user's"
    text = TEXTS["multi-line"]
    shot = fire(session, session.targets["xfce4-terminal"],
                {"text": text, "how": "paste", "after": "enter"}, text)
    told = [line for line in shot["lines"] if line.startswith("여러 줄 붙여넣기")]
    # The shell's Enter would have answered the prompt in the user's place, and no Enter reaches
    # the terminal after text it has not pasted yet.
    passed = shot["prompted"] and shot["landed"] == text and bool(told)
    prompt = "the prompt waited for the user" if shot["prompted"] else \
        "no prompt was left for the user"
    results.append((name, passed, f"{prompt}; landed {shorten(shot['landed'])}; "
                    f"log: {told[0] if told else 'nothing'}"))


def run_panel_escape(session, results):
    """The panel opened by its chord over a terminal, closed by Esc: the Esc stays with it."""
    target = session.targets["xterm"]
    target.activate()
    before = target.read()["text"]
    mark = session.log_mark()
    session.desk.run(["xdotool", "key", PANEL])
    try:
        wait_for("the panel to open", lambda: session.web_lines("matrix panel true", mark),
                 timeout=5)
    except Failure:
        results.append(("panel opened by Ctrl+Alt+A over xterm, closed by Esc", False,
                        "the panel did not open"))
        return
    time.sleep(0.5)
    mark = session.log_mark()
    session.desk.run(["xdotool", "key", "Escape"])
    try:
        wait_for("the panel to close", lambda: session.web_lines("matrix panel false", mark),
                 timeout=3)
        closed = True
    except Failure:
        closed = False
    time.sleep(0.5)
    leaked = target.read()["text"][len(before):]
    detail = (f"{'closed' if closed else 'still open'}; the terminal received "
              f"{shorten(leaked) if leaked else 'nothing'}")
    results.append(("panel opened by Ctrl+Alt+A over xterm, closed by Esc", closed and
                    leaked == "", detail))
    # Whatever happened, the panel is closed before the next shot.
    session.evaluate("window.zindle.closePanel(); 'closed'", "closed")
    target.activate()


def open_panel(session, tab):
    """Opens the panel by its chord and shows `tab`; False when it did not open."""
    mark = session.log_mark()
    session.desk.run(["xdotool", "key", PANEL])
    try:
        wait_for("the panel to open", lambda: session.web_lines("matrix panel true", mark),
                 timeout=5)
    except Failure:
        return False
    time.sleep(0.3)
    session.query(f"document.getElementById('tab-{tab}').click()")
    time.sleep(0.3)
    return True


def close_panel(session):
    session.evaluate("window.zindle.closePanel(); 'closed'", "closed")
    time.sleep(0.3)


def top_windows(desk):
    """The ids of the root window's children (a popup menu is one of them while it is shown)."""
    out = desk.run(["xwininfo", "-root", "-children"], check=False)
    return {int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)}


def click(desk, x, y):
    """A click at (x, y) once the pointer rests there (the overlay takes clicks only where the
    pointer has been seen over the panel)."""
    desk.run(["xdotool", "mousemove", "--sync", str(int(x)), str(int(y))])
    time.sleep(0.3)
    desk.run(["xdotool", "click", "1"])


def run_panel_select(session, results):
    """A drop-down list of the panel opened and chosen from by mouse."""
    name = "panel's drop-down list (HUD position) opened and chosen by mouse"
    session.targets["mousepad"].activate()
    if not open_panel(session, "backup"):
        results.append((name, False, "the panel did not open"))
        return
    select = "document.querySelector('[data-fkey=\"corner\"]')"
    # The list sits below the fold of the tab: scrolled into view as a user would.
    info = session.query(f"(() => {{ {select}.scrollIntoView({{ block: 'center' }}); "
                         f"const r = {select}.getBoundingClientRect(); return "
                         f"{{ x: r.x, y: r.y, w: r.width, h: r.height, value: {select}.value }}; "
                         f"}})()")
    if not info:
        results.append((name, False, "no HUD position list in the panel"))
        close_panel(session)
        return
    ox, oy = session.overlay()[:2]
    windows_before = top_windows(session.desk)
    click(session.desk, ox + info["x"] + info["w"] / 2, oy + info["y"] + info["h"] / 2)
    listed, popups = [], []

    def opened():
        # A list drawn by the page, or a popup window.
        nonlocal listed, popups
        listed = session.query(
            "(() => { const o = [...document.querySelectorAll('[role=option]')]"
            ".filter((e) => e.offsetParent !== null); return o.map((e) => { "
            "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, "
            "r.y + r.height / 2, e.textContent]; }); })()") or []
        popups = [w for w in top_windows(session.desk) - windows_before
                  if session.desk.geometry(w)[1] and session.desk.geometry(w)[0][3] > 20]
        return listed or popups

    try:
        wait_for("the list to open", opened, timeout=6, interval=0.3)
    except Failure:
        session.screenshot("list")
    if listed:
        how = f"a list in the page ({len(listed)} options)"
        x, y, _label = listed[-1]
        click(session.desk, ox + x, oy + y)
    elif popups:
        how = "a popup window"
        px, py, pw, ph = session.desk.geometry(popups[0])[0]
        click(session.desk, px + pw // 2, py + ph - 12)
    else:
        how = "nothing opened"
    time.sleep(0.6)
    value = session.query(f"{select}.value")
    chosen = value is not None and value != info["value"]
    results.append((name, chosen, f"{how}; value {info['value']!r} → {value!r}"))
    close_panel(session)


def run_grabbed(session, results):
    """The chord another client held before the start: the log, the status menu and the
    panel's hotkeys tab say it is not active."""
    lines = [line.split("] ", 1)[1] for line in session.log() if line.startswith("[gun ")]
    failing = [line for line in lines if "잡기 실패" in line or "잡지 못" in line]
    logged = any(re.search(r"Ctrl\+Alt\+G", line, re.I) for line in failing)
    item = StatusItem(session.desk.env["DBUS_SESSION_BUS_ADDRESS"], session.app.pid)
    try:
        wait_for("the status item", item.find, timeout=20)
        titles = [entry.title for entry in item.menu() if not entry.separator]
    finally:
        item.close()
    menu = [t for t in titles if re.search(r"단축키.*(않|안 |못|실패|꺼|없)", t)]
    shown = ""
    if open_panel(session, "hotkeys"):
        text = session.query("document.getElementById('panel-body').innerText") or ""
        shown = next((line for line in text.splitlines()
                      if re.search(r"다른 프로그램|잡지 못|쓸 수 없|작동하지", line)), "")
        close_panel(session)
    # The other client still holds the chord: a line saying the shell took it is wrong.
    retaken = [line for line in lines if "다시 잡음" in line and "Ctrl+Alt+G" in line]
    holding = session.grabber is not None and session.grabber.running()
    results.append(("Ctrl+Alt+G held by another client before the start", logged and bool(menu)
                    and bool(shown) and not (retaken and holding),
                    (f"the log says {retaken[0]!r} while the other client still holds it; "
                     if retaken and holding else "") +
                    f"log: {failing[-1] if failing else 'nothing'}; status menu: "
                    f"{menu[0] if menu else 'nothing (' + ', '.join(titles[:3]) + ')'}; "
                    f"hotkeys tab: {shown or 'nothing'}"))


# ---- the run ----

# The scenarios beside the us table, with the targets they shoot into.
SCENARIOS = [(run_form, {"chromium"}), (run_race, {"chromium"}),
             (run_prompt_follow_up, {"xfce4-terminal"}), (run_panel_escape, {"xterm"}),
             (run_panel_select, {"mousepad"}), (run_grabbed, set())]

def run_desktop(args, configs, results, cells, im=None):
    width = max((m[1] + m[3] for c in configs if c.monitors for m in c.monitors), default=1280)
    height = max((m[2] + m[4] for c in configs if c.monitors for m in c.monitors), default=800)
    with Desktop(width=width, height=height, accessibility=True) as desk:
        started = time.monotonic()
        session = Session(desk, args, im=im, grab=None if im else GRABBED)
        session.place_targets()
        print(f"desktop {im or 'shared'} ready in {time.monotonic() - started:.1f} s",
              flush=True)
        for config in configs:
            scenarios_only = args.only and config.name == "us" and "scenarios" in args.only
            if args.only and config.name not in args.only and not scenarios_only:
                continue
            session.set_layout(config.layout)
            if config.monitors:
                session.set_monitors(config.monitors)
                session.monitors_set = True
            for target, mode, text in () if scenarios_only else config.cells:
                if target not in session.targets:
                    continue
                cell = Cell(config.name, target, mode, text)
                run_cell(session, cell)
                cells.append(cell)
            if config.name == "us":
                for scenario, needs in SCENARIOS:
                    # With some targets only, the scenarios that shoot into them.
                    if args.targets and not (needs and needs <= set(session.targets)):
                        continue
                    try:
                        scenario(session, results)
                    except Failure as failure:
                        results.append((scenario.__doc__.splitlines()[0], False,
                                        f"stopped: {failure}"))
        for target in session.targets.values():
            if target.exits or not target.process.running():
                target.exits += [] if target.process.running() else \
                    [target.process.popen.returncode]
                results.append((f"{target.name} kept running on the {im or 'shared'}"
                                f" desktop", False, f"exited with status "
                                f"{', '.join(str(e) for e in target.exits)}; started again"))
        # What the shell said, for a person reading a failed cell.
        artifacts = os.path.join(args.build, "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        name = im or "shared"
        for process in desk.processes:
            with open(os.path.join(artifacts, f"matrix-{name}-{process.name}.log"), "w",
                      encoding="utf-8") as f:
                f.write(process.stderr())


def report(cells, results, seconds):
    lines = ["# Desktop matrix", "",
             "Written by `tests/e2e/test_matrix.py` from its last run "
             f"({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {len(cells)} cells, "
             f"{seconds:.0f} s). Each cell fires one shot with the page's "
             "snipe chord Ctrl+Alt+2 and reads back what landed. *exact*: the text landed "
             "exactly and the landing point the page was told lies at the caret (or, where the "
             "application exposes no caret, in its window); *fallback*: a documented fallback "
             "that the debug log announced; *not exact*: what landed instead.", ""]
    known = sum(bool(c.known) for c in cells)
    lines.append(f"Passed: {sum(c.passed for c in cells)} of {len(cells)} cells "
                 + (f"({known} failing with a known fault, listed at the end) " if known else "")
                 + f"and {sum(r[1] for r in results)} of {len(results)} scenarios.")
    configs = []
    for cell in cells:
        if cell.config not in configs:
            configs.append(cell.config)
    # Passed cells per target and configuration, then every cell.
    lines += ["", "| target | " + " | ".join(configs) + " |",
              "|---|" + "---|" * len(configs)]
    for target in TARGET_NAMES:
        row = []
        for config in configs:
            mine = [c for c in cells if c.config == config and c.target == target]
            row.append(f"{sum(c.passed for c in mine)}/{len(mine)}" if mine else "")
        lines.append(f"| {target} | " + " | ".join(row) + " |")
    lines += ["", "Texts: " + "; ".join(f"{name} {json.dumps(text, ensure_ascii=False)}"
                                         for name, text in TEXTS.items()) + "."]
    notes = {c.name: c.note for c in DESKTOP_CONFIGS + list(IM_CONFIGS.values())}
    for config in configs:
        title = f"## {config}" + (f" ({notes[config]})" if notes.get(config) else "")
        lines += ["", title, "", "| target | mode | text | result | landing point | shell log |",
                  "|---|---|---|---|---|---|"]
        for c in cells:
            if c.config == config:
                result = c.verdict if c.passed else f"**{c.verdict}**"
                lines.append(f"| {c.target} | {c.mode} | {c.text} | {cell_text(result)} | "
                             f"{cell_text(c.landing)} | {cell_text(c.log)} |")
    lines += ["", "## Scenarios", "", "| scenario | result | detail |", "|---|---|---|"]
    for name, passed, detail in results:
        lines.append(f"| {name} | {'ok' if passed else '**fails**'} | {cell_text(detail)} |")
    lines += ["", "## Known faults", "",
              "Found by this matrix and not yet mended; their cells fail above.", ""]
    lines += [f"- {target} · {mode} · {text} · {config}: {why}"
              for (target, mode, text, config), (_verdict, why) in KNOWN_FAULTS.items()]
    lines += ["", "## Documented fallbacks", ""]
    if FALLBACKS:
        lines += ["| target | mode | text | configuration | what lands | the user is told |",
                  "|---|---|---|---|---|---|"]
        for (t, m, x, c), f in FALLBACKS.items():
            lines.append(f"| {t} | {m} | {x} | {c} | {f['landed']} ({f['why']}) | "
                         f"`{f['log']}` |")
    else:
        lines.append("None: every cell must land exactly.")
    return "\n".join(lines) + "\n"


def cell_text(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def options(parser):
    parser.add_argument("--only", nargs="*", default=None,
                        help="run only these configurations (us, dvorak, de, ru+us, ru, "
                             "2 monitors, 3 monitors, ibus, fcitx5), or only the scenarios "
                             "(scenarios)")
    parser.add_argument("--targets", nargs="*", default=None,
                        help=f"start and shoot into only these targets ({', '.join(TARGET_NAMES)})"
                             "; the scenarios beside the table are then left out")
    parser.add_argument("--write-doc", action="store_true",
                        help="also write the report to tests/e2e/MATRIX.md")


def run_matrix(args):
    started = time.monotonic()
    cells, results = [], []
    try:
        if not args.only or set(args.only) - set(IM_CONFIGS):
            run_desktop(args, DESKTOP_CONFIGS, results, cells)
        for im, config in IM_CONFIGS.items():
            if not args.only or im in args.only:
                run_desktop(args, [config], results, cells, im=im)
    finally:
        text = report(cells, results, time.monotonic() - started)
        artifacts = os.path.join(args.build, "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        with open(os.path.join(artifacts, "matrix.md"), "w", encoding="utf-8") as f:
            f.write(text)
        if args.write_doc:
            with open(DOC, "w", encoding="utf-8") as f:
                f.write(text)
        print(f"matrix report: {os.path.join(artifacts, 'matrix.md')} "
              f"({time.monotonic() - started:.0f} s)")
    failing = [c for c in cells if not c.passed and not c.known]
    failing_scenarios = [r for r in results if not r[1]]
    if failing or failing_scenarios:
        lines = [f"[{c.config}] {c.target} {c.mode} {c.text}: {c.verdict}; landing {c.landing}"
                 for c in failing] + [f"{name}: {detail}" for name, _p, detail in
                                      failing_scenarios]
        error = Failure(f"{len(failing)} of {len(cells)} cells and {len(failing_scenarios)} "
                        f"scenarios are neither exact nor a documented fallback:\n  " +
                        "\n  ".join(lines))
        error.description = ""  # the cells say it; the programs' output is in the artifacts
        raise error


def main():
    return run_test("desktop matrix", run_matrix, tools=TOOLS,
                    executables=("vantrel", "vantrel-notify"), options=options)


if __name__ == "__main__":
    sys.exit(main())
