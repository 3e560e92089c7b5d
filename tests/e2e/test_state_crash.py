"""The page state in the defaults file, through crashes and unreadable files.

Starts the built application from a copy of its bundle whose page is a small test page, on a
private Xvfb desktop, and shows that:

- a stored page state that does not parse (not JSON; a bare number) or is not text at all (a
  number, an object) gives the page null, and the first save keeps the stored value byte for byte
  (text) or as its JSON text (anything else) in "state.unreadable-<UTC time>.json" beside the
  defaults file, saying so once on standard error, before the new state replaces it;
- a stored state holding a lone surrogate escape, as the page's JSON.stringify writes it, reaches
  the page with U+FFFD in its place and everything else kept, and a log line from the page with a
  lone surrogate reaches standard error the same way;
- while saves fail (here the settings folder's name is taken by a file), standard error and the
  status menu say so once, every change retries, and the first save that works clears the menu
  line again; quitting from the menu then ends the process with a state the page sent stored;
- a defaults file that does not parse is moved aside to "defaults.json.unreadable-<UTC time>"
  before the first save, byte for byte, saying so once on standard error;
- killed with SIGKILL at random moments while the page saves a large state every few
  milliseconds, again and again, the application always leaves a defaults file that parses and
  whose state is one the page sent, never older than the one the page started from.
"""

import json
import os
import random
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xprop")
IDENTIFIER = "dev.orrinlake.vantrel"
SAVE_FAILED = "(disabled) ⚠️ 설정 저장 실패 — 다시 시도합니다"
KILLS = 30
FILL = 1000  # repetitions of the filler in each saved state (about 13 kB)

# getState, then save `state(n)` for n = start + 1, start + 2, ... every 2 ms for as long as the
# page lives.
PAGE = """<!doctype html>
<html>
<head>
<meta charset="utf-8">
<script>
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
const state = (n) => ({ n, fill: ('총알 ' + n + ' ').repeat(@FILL@) });
window.zindle.getState().then((saved) => {
  let n = saved && typeof saved.n === 'number' ? saved.n : 0;
  log('e2e lone ' + String.fromCharCode(0xD800) + '.');
  log('e2e saving from ' + n + ' got ' + JSON.stringify(saved));
  setInterval(() => { n += 1; window.zindle.saveState(state(n)); }, 2);
});
</script>
</head>
<body></body>
</html>
""".replace("@FILL@", str(FILL))


def state(n):
    return {"n": n, "fill": f"총알 {n} " * FILL}


def make_bundle(build, root):
    return desktop.make_bundle(build, os.path.join(root, "bundle"), {"renderer/index.html": PAGE})

class Run:
    def __init__(self, desk, bundle):
        self.desk = desk
        self.bundle = bundle
        self.folder = os.path.join(desk.env["XDG_CONFIG_HOME"], IDENTIFIER)
        self.path = os.path.join(self.folder, "defaults.json")
        self.count = 0

    def seed(self, data):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        with open(self.path, "wb") as f:
            f.write(data)

    def start(self):
        self.count += 1
        app = self.desk.spawn(f"vantrel-{self.count}", [self.bundle])
        wait_for("the page to start saving", lambda: self.started(app), timeout=30)
        return app

    @staticmethod
    def started(app):
        if not app.running():
            raise Failure("the application ended early")
        # Only a whole line: the page may be half way through writing it.
        found = re.search(r"^\[web\] e2e saving from (\d+) got (.*)\n", app.stderr(), re.M)
        return (int(found.group(1)), json.loads(found.group(2))) if found else None

    def stored(self):
        """The defaults file's object and its parsed state; fails when either does not parse."""
        with open(self.path, "rb") as f:
            data = f.read()
        try:
            defaults = json.loads(data)
            return defaults, json.loads(defaults["state"])
        except (ValueError, KeyError, TypeError) as error:
            raise Failure(f"{self.path} does not hold a readable state ({error}): "
                          f"{short(data)}") from None

    def saved_past(self, n):
        try:
            return self.stored()[1]["n"] > n
        except (Failure, OSError, KeyError, TypeError):
            return False

    def files(self):
        return sorted(os.listdir(self.folder))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def short(data, size=120):
    return repr(data) if len(data) <= size else repr(data[:size]) + f"... ({len(data)} bytes)"


def check_unreadable_state(run):
    folder = re.escape(run.folder)
    cases = [("text that is not JSON", '{"fill": "총알 1 \u2028', ),
             ("a bare number", "42"),
             ("a number, not text", 42),
             ("an object, not text", {"n": 5, "s": "총알"})]
    for what, text in cases:
        run.seed(json.dumps({"state": text, "other": "kept"}).encode())
        expected = text.encode() if isinstance(text, str) else \
            json.dumps(text, separators=(",", ":"), ensure_ascii=False).encode()
        app = run.start()
        start, got = Run.started(app)
        if got is not None:
            raise Failure(f"a stored state that is {what} gave the page {got!r}, not null")
        wait_for("the first saves", lambda: run.saved_past(2), timeout=10)
        run.desk.stop(app)
        lines = [line for line in app.stderr().split("\n") if line.startswith("vantrel: ")]
        kept = [name for name in run.files() if name.startswith("state.unreadable-")]
        pattern = (r"vantrel: the saved page state could not be read; it was kept in "
                   + folder + r"/state\.unreadable-\d{8}-\d{6}\.json")
        if len(lines) != 1 or not re.fullmatch(pattern, lines[0]) or len(kept) != 1 \
                or not lines[0].endswith("/" + kept[0]):
            raise Failure(f"a stored state that is {what}: standard error says {lines} and the "
                          f"folder holds {run.files()}; wanted one line naming the one "
                          "state.unreadable-<time>.json file")
        if read(os.path.join(run.folder, kept[0])) != expected:
            raise Failure(f"{kept[0]} holds {short(read(os.path.join(run.folder, kept[0])))}, "
                          f"not the stored value {expected!r}")
        defaults, saved = run.stored()
        if defaults.get("other") != "kept" or saved.get("n", 0) < 1:
            raise Failure(f"after the saves the defaults file holds {list(defaults)} and state n="
                          f"{saved.get('n')}")
        print(f"ok: a stored state that is {what} gives the page null and is kept in {kept[0]} "
              "before the first save, said once on standard error")


def check_lone_surrogates(run):
    # The backslash is part of the stored text: the state is JSON text holding "\ud800".
    stored = '{"n": 7, "s": "a\\ud800b", "pair": "\\ud83d\\ude00", "fill": "총알"}'
    run.seed(json.dumps({"state": stored}).encode())
    app = run.start()
    start, got = Run.started(app)
    wanted = {"n": 7, "s": "a\ufffdb", "pair": "\U0001F600", "fill": "총알"}
    if start != 7 or got != wanted:
        raise Failure(f"a stored state with a lone surrogate gave the page {got!r}, "
                      f"not {wanted!r}")
    wait_for("the first saves", lambda: run.saved_past(8), timeout=10)
    run.desk.stop(app)
    if "[web] e2e lone \ufffd.\n" not in app.stderr():
        raise Failure("a log line with a lone surrogate did not reach standard error with U+FFFD "
                      f"in its place: {app.stderr()[-500:]!r}")
    unreadable = [name for name in run.files() if ".unreadable-" in name]
    if unreadable:
        raise Failure("a stored state with a lone surrogate was taken as unreadable: "
                      f"{unreadable}")
    print("ok: a lone surrogate in the stored state and in a page log line is read as U+FFFD, "
          "the rest kept")


def check_failed_saves(run):
    shutil.rmtree(run.folder, ignore_errors=True)
    with open(run.folder, "wb") as f:  # the settings folder cannot be made
        f.write(b"not a folder")
    app = run.start()
    item = StatusItem(run.desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    try:
        wait_for("the status item on the session bus", item.find, timeout=20)

        def failing():
            return [line for line in app.stderr().split("\n") if line.startswith("vantrel: ")]
        wait_for("a line about the failed save", failing, timeout=10)
        wait_for("the menu's line about the failed save",
                 lambda: SAVE_FAILED in [e.describe() for e in item.menu()], timeout=10)
        time.sleep(0.5)  # hundreds more saves fail meanwhile
        lines = failing()
        pattern = (r"vantrel: the page state could not be saved \(cannot create "
                   + re.escape(run.folder) + r": .+\); trying again at the next change")
        if len(lines) != 1 or not re.fullmatch(pattern, lines[0]):
            raise Failure(f"while saves fail standard error says {lines}; wanted one line "
                          "matching " + pattern)
        titles = [e.describe() for e in item.menu()]
        if titles.index(SAVE_FAILED) != 1:
            raise Failure(f"the menu {titles} does not show the failure under the status line")

        # The application retries every 2 ms and may make the folder itself first.
        os.remove(run.folder)
        os.makedirs(run.folder, exist_ok=True)
        wait_for("a save once the folder can be made", lambda: run.saved_past(0), timeout=10)
        wait_for("the menu's line to go",
                 lambda: SAVE_FAILED not in [e.describe() for e in item.menu()], timeout=10)
        item.click("종료")
    finally:
        item.close()
    wait_for("the application to quit", lambda: not app.running(), timeout=10)
    if app.popen.returncode != 0 or len(failing()) != 1:
        raise Failure(f"quitting from the menu ended with {app.popen.returncode} and standard "
                      f"error says {failing()}")
    defaults, saved = run.stored()
    if saved != state(saved.get("n")):
        raise Failure(f"after quitting the stored state is not one the page sent: {short(saved)}")
    print("ok: failing saves are said once on standard error and in the menu, retried at every "
          "change, and the line goes with the first save that works; quitting leaves a state "
          "stored")


def check_unreadable_defaults(run):
    text = b'{"state": "{\\"n\\": 5}", oops'
    run.seed(text)
    app = run.start()
    wait_for("the first saves", lambda: run.saved_past(2), timeout=10)
    run.desk.stop(app)
    lines = [line for line in app.stderr().split("\n") if line.startswith("vantrel: ")]
    aside = [name for name in run.files() if name.startswith("defaults.json.unreadable-")]
    pattern = (r"vantrel: " + re.escape(run.path) + r" could not be read; it was moved to "
               + re.escape(run.path) + r"\.unreadable-\d{8}-\d{6} and a new one is started")
    if len(lines) != 1 or not re.fullmatch(pattern, lines[0]) or len(aside) != 1 \
            or not lines[0].split(" moved to ")[1].startswith(os.path.join(run.folder, aside[0])):
        raise Failure(f"an unreadable defaults file: standard error says {lines} and the folder "
                      f"holds {run.files()}; wanted one line naming the one "
                      "defaults.json.unreadable-<time> file")
    if read(os.path.join(run.folder, aside[0])) != text:
        raise Failure(f"{aside[0]} holds {short(read(os.path.join(run.folder, aside[0])))}, "
                      f"not the unreadable file {text!r}")
    run.stored()
    print(f"ok: an unreadable defaults file is moved to {aside[0]} before the first save, said "
          "once on standard error")


def check_kills(run, rng):
    run.seed(b"")
    os.remove(run.path)
    last = 0
    progressed = 0
    for kill in range(1, KILLS + 1):
        app = run.start()
        start, got = Run.started(app)
        if start != last or (got is not None and got != state(start)):
            raise Failure(f"launch {kill} began from state n={start}, but n={last} was stored")
        time.sleep(rng.uniform(0.0, 0.4))
        os.kill(app.pid, signal.SIGKILL)
        app.popen.wait()
        defaults, saved = run.stored()
        n = saved.get("n") if isinstance(saved, dict) else None
        if not isinstance(n, int) or saved != state(n):
            raise Failure(f"after kill {kill} the stored state is not one the page sent: "
                          f"{short(json.dumps(saved, ensure_ascii=False))}")
        if n < last:
            raise Failure(f"after kill {kill} the stored state went back from n={last} to n={n}")
        progressed += n > last
        last = n
        unreadable = [name for name in run.files() if ".unreadable-" in name]
        if unreadable:
            raise Failure(f"after kill {kill} the shell found its own file unreadable: "
                          f"{unreadable}")
    if progressed == 0:
        raise Failure(f"in {KILLS} launches the page never got a save stored")
    leftovers = [name for name in run.files() if name != "defaults.json"]
    print(f"ok: {KILLS} kills at random moments while saving: every time the defaults file parsed "
          f"and held a state the page sent (n reached {last}, grew in {progressed} launches; "
          f"{len(leftovers)} unfinished temporary files left behind)")


def run_checks(args):
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    print(f"random seed {seed} (repeat with --seed {seed})")

    with Desktop() as desk:
        run = Run(desk, make_bundle(args.build, desk.root))
        check_unreadable_state(run)
        check_lone_surrogates(run)
        check_failed_saves(run)
        check_unreadable_defaults(run)
        check_kills(run, random.Random(seed))


def main():
    return run_test("state and crashes", run_checks, tools=TOOLS,
                    options=lambda parser: parser.add_argument("--seed", type=int, default=None))


if __name__ == "__main__":
    sys.exit(main())
