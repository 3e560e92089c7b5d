"""The page bridge in the real web engine.

Starts the built application (dry run, debugging off) from a copy of its bundle whose page is a
small test page, on a private Xvfb desktop, twice, and shows that:

- the bridge script has installed `window.zindle` (platform 'linux') before the page's first
  script runs;
- every member posts exactly its message (the page wraps the message handler's postMessage and
  shows each posted object before passing it on), and the messages take effect: the status line,
  hint and panel label appear in the status menu;
- the hook installers install their globals, and `onTrusted` registered late gets the current
  value at once;
- strings with quotes, backslashes, line breaks, U+2028/U+2029, NUL, Korean and emoji reach the
  shell and come back to a hook exactly: in dry run a "fire" message makes the shell call
  `__gunShotAt(x, y, text)`;
- a saved state holding those strings, with keys in any order, reaches the page through
  `getState` as an equal value, both as stored by hand and as the shell saved it;
- the page's errors (a throw in a timer, an unhandled rejection, `console.error`) reach standard
  error as "[web] " lines although debugging is off, and nothing else is written there.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xprop")
IDENTIFIER = "dev.orrinlake.vantrel"

STRINGS = [
    'double " and single \' quotes',
    "back\\slash, \\n that is not a line break, \\u0041",
    "line\nbreak, crlf\r\nand\ttab",
    "line\u2028separator and paragraph\u2029separator",
    "한국어 탄창, 총 쏘기",
    "emoji 🔫 👍🏽 👨‍👩‍👧 and a flag 🇰🇷",
    "</script><!-- ${not} `a template`",
    "nul \u0000 inside",
]

# A saved state as another build might have written it: keys in no particular order.
SEEDED = {"zeta": STRINGS, "alpha": {"nested": [1, 2.5, True, None, "한"], "u2028": "\u2028"},
          "launch": 0}

# (script run in the page with `z` = window.zindle, the message it must post)
CASES = [
    ("z.saveState({ b: [1, 2], a: 'x' })", {"type": "state", "json": '{"b":[1,2],"a":"x"}'}),
    ("z.setHotkeys([])", {"type": "hotkeys", "list": [], "hint": "", "panelLabel": ""}),
    ("z.setHotkeys([{ id: 7, key: 0, flags: 0 }], 'e2e hint', 'F9')",
     {"type": "hotkeys", "list": [{"id": 7, "key": 0, "flags": 0}], "hint": "e2e hint",
      "panelLabel": "F9"}),
    ("z.pass()", {"type": "pass"}),
    ("z.fire({ text: 'a' })",
     {"type": "fire", "text": "a", "after": None, "how": "paste", "lead": 0}),
    ("z.fire({ text: 42, after: 'tab', how: 'type', lead: '0.25' })",
     {"type": "fire", "text": "42", "after": "tab", "how": "type", "lead": 0.25}),
    ("z.fire({ text: 'b', after: '', how: '', lead: 'soon' })",
     {"type": "fire", "text": "b", "after": None, "how": "paste", "lead": 0}),
    ("z.setStatus(12)", {"type": "status", "text": "12"}),
    ("z.setPanelRect({ x: 1, y: 2.5, w: 3, h: 4, extra: 5 })",
     {"type": "panelRect", "rect": {"x": 1, "y": 2.5, "w": 3, "h": 4}}),
    ("z.setPanelRect(null)", {"type": "panelRect", "rect": None}),
    ("z.closePanel()", {"type": "closePanel"}),
    ("z.grabKeyboard()", {"type": "grabKeyboard"}),
    ("z.releaseKeyboard()", {"type": "releaseKeyboard"}),
]

# What reaches __gunShotAt: the texts of the fire cases above, then the test strings.
SHOTS = ["a", "42", "b"] + STRINGS

HOOKS = {"onTrigger": "__gunTrigger", "onSnipe": "__gunSnipe", "onNextGun": "__gunNextGun",
         "onNextMagazine": "__gunNextMagazine", "onCopied": "__gunCopied",
         "onCopiedOther": "__gunCopiedOther", "onPanel": "__gunPanel", "onHidden": "__gunHidden",
         "onShotAt": "__gunShotAt"}

INDEX = """<!doctype html>
<html>
<head>
<meta charset="utf-8">
<script>
  window.webkit.messageHandlers.gun.postMessage({ type: 'log',
    text: 'e2e first ' + typeof window.zindle + ' ' + (window.zindle && window.zindle.platform) });
</script>
<script src="bridge.js"></script>
</head>
<body></body>
</html>
"""

SCRIPT = """const gun = window.webkit.messageHandlers.gun;
const realPost = gun.postMessage.bind(gun);
const log = (text) => realPost({ type: 'log', text });
const z = window.zindle;
const STRINGS = @STRINGS@;
const CASES = @CASES@;
const HOOKS = @HOOKS@;
const SHOTS = @SHOTS@;

// Every message the bridge posts is shown before it goes on to the shell.
gun.postMessage = (m) => { log('e2e posted ' + JSON.stringify(m)); realPost(m); };

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function run() {
  const state = await z.getState();
  log('e2e state ' + JSON.stringify(state));

  // A hook call for a hook that is not installed does nothing, and raises nothing.
  z.fire({ text: 'before any hook' });
  await wait(300);

  const missing = Object.entries(HOOKS).filter(([member, name]) => {
    const handler = () => {};
    z[member](handler);
    return window[name] !== handler;
  });
  log('e2e hooks ' + (missing.length ? 'missing ' + missing.join(' ') : 'ok'));

  CASES.forEach((script, i) => {
    log('e2e case ' + i);
    new Function('z', script)(z);
  });

  const shots = [];
  z.onShotAt((x, y, text) => {
    shots.push(text);
    log('e2e shot ' + typeof x + ' ' + typeof y + ' ' + JSON.stringify(text));
  });
  for (const text of STRINGS) z.fire({ text });
  while (shots.length < SHOTS) await wait(20);

  // Registered long after the page loaded and after the shell's first trust polls.
  await wait(2000);
  z.onTrusted((value) => log('e2e trusted ' + value + ' ' + window.__gunTrustedNow));

  setTimeout(() => { throw new Error('e2e thrown in a timer'); });
  Promise.reject(new Error('e2e rejected'));
  console.error('e2e console', 42, 'ok');

  z.saveState({ strings: STRINGS, launch: ((state && state.launch) || 0) + 1 });
  await wait(50);
  log('e2e done');
}
run().catch((e) => log('e2e failed ' + e));
"""


def make_bundle(build, root):
    script = (SCRIPT.replace("@STRINGS@", json.dumps(STRINGS))
              .replace("@CASES@", json.dumps([script for script, _ in CASES]))
              .replace("@HOOKS@", json.dumps(HOOKS))
              .replace("@SHOTS@", str(len(SHOTS))))
    return desktop.make_bundle(build, os.path.join(root, "bundle"),
                               {"renderer/index.html": INDEX, "renderer/bridge.js": script})

def web_lines(app):
    # Only line feeds end lines: the page's texts may hold U+2028 and other separators.
    return [line[len("[web] "):] for line in app.stderr().split("\n")
            if line.startswith("[web] ")]


def lines_after(app, prefix):
    return [line[len(prefix):] for line in web_lines(app) if line.startswith(prefix)]


def check_launch(desk, app, expected_state):
    wait_for("the page to finish", lambda: "e2e done" in web_lines(app)
             or any(line.startswith("e2e failed") for line in web_lines(app)), timeout=60)
    lines = web_lines(app)
    problems = []

    def expect(condition, text):
        if not condition:
            problems.append(text)

    expect(lines and lines[0] == "e2e first object linux",
           f"the first page line is {lines[:1]}, wanted 'e2e first object linux' (window.zindle "
           "before the page's own scripts)")
    states = lines_after(app, "e2e state ")
    expect(states and json.loads(states[0]) == expected_state,
           f"getState gave {states[:1]}, wanted {json.dumps(expected_state, ensure_ascii=False)}")
    expect(lines_after(app, "e2e hooks ") == ["ok"],
           f"hook installers: {lines_after(app, 'e2e hooks ')}")

    # Each case's message is the first posted one after its marker.
    for i, (script, wanted) in enumerate(CASES):
        try:
            at = lines.index(f"e2e case {i}")
            posted = next(line for line in lines[at + 1:] if line.startswith("e2e posted "))
            got = json.loads(posted[len("e2e posted "):])
        except (ValueError, StopIteration):
            got = None
        expect(got == wanted, f"{script} posted {got}, wanted {wanted}")

    shots = [json.loads(text.split(" ", 2)[2]) for text in lines_after(app, "e2e shot ")]
    expect(shots == SHOTS,
           "__gunShotAt got texts that differ from those fired:\n" + "\n".join(
               f"    fired {json.dumps(a)} got {json.dumps(b)}" for a, b in zip(SHOTS, shots)
               if a != b) + f"\n    ({len(shots)} of {len(SHOTS)} arrived)")
    expect(all(text.startswith("number number ") for text in lines_after(app, "e2e shot ")),
           f"__gunShotAt's coordinates are not numbers: {lines_after(app, 'e2e shot ')}")
    expect(lines_after(app, "e2e trusted ") == ["true true"],
           f"onTrusted registered late gave {lines_after(app, 'e2e trusted ')}, wanted "
           "['true true']")

    thrown = [line for line in lines if re.fullmatch(
        r".*e2e thrown in a timer \(vantrel://app/renderer/bridge\.js:\d+\)", line)]
    expect(thrown, "no '[web] ... e2e thrown in a timer (vantrel://app/renderer/bridge.js:N)' "
           "line for the error thrown in a timer")
    expect("reject Error: e2e rejected" in lines,
           "no '[web] reject Error: e2e rejected' line for the unhandled rejection")
    expect("e2e console 42 ok" in lines, "no '[web] e2e console 42 ok' line for console.error")

    known = ("e2e first ", "e2e state ", "e2e hooks ", "e2e case ", "e2e posted ", "e2e shot ",
             "e2e trusted ", "e2e done", "reject Error: e2e rejected", "e2e console 42 ok")
    stray = [line for line in lines if not line.startswith(known) and line not in thrown]
    expect(not stray, f"unexpected page lines (an error in the page?): {stray}")
    others = [line for line in app.stderr().split("\n")
              if line and not line.startswith("[web] ")]
    expect(not others,
           f"with debugging off the shell wrote other lines to standard error: {others}")

    if problems:
        raise Failure("\n  ".join(problems))


def check_menu(desk, app):
    item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    try:
        wait_for("the status item on the session bus", item.find, timeout=20)
        titles = [entry.describe() for entry in item.menu()]
    finally:
        item.close()
    wanted = ["(disabled) 12", "무기고  F9", "(disabled) e2e hint"]
    if [t for t in titles if t in wanted] != wanted:
        raise Failure(f"the status menu {titles} does not show the page's status, panel label and "
                      f"hint {wanted}")
    print(f"ok: the status menu shows the page's status line, panel label and hint: {titles}")


def stored_state(desk):
    path = os.path.join(desk.env["XDG_CONFIG_HOME"], IDENTIFIER, "defaults.json")
    try:
        with open(path, encoding="utf-8") as f:
            return json.loads(json.load(f)["state"])
    except (OSError, ValueError, KeyError):
        return None


def run_checks(args):

    with Desktop() as desk:
        bundle = make_bundle(args.build, desk.root)
        folder = os.path.join(desk.env["XDG_CONFIG_HOME"], IDENTIFIER)
        os.makedirs(folder)
        with open(os.path.join(folder, "defaults.json"), "w", encoding="utf-8") as f:
            json.dump({"state": json.dumps(SEEDED, ensure_ascii=False)}, f,
                      ensure_ascii=False)

        first = desk.spawn("vantrel-1", [bundle], env={"VANTREL_DRYRUN": "1"})
        check_launch(desk, first, SEEDED)
        print("ok: window.zindle is there before the page's scripts; every member posts its "
              "exact message; the hook installers work; onTrusted late gets true; every test "
              "string comes back to __gunShotAt exactly; page errors reach standard error; "
              "a hand-written saved state reaches getState as an equal value")
        check_menu(desk, first)

        saved = {"strings": STRINGS, "launch": 1}
        wait_for("the page's last state in defaults.json", lambda: stored_state(desk) == saved,
                 timeout=10)
        desk.stop(first)
        second = desk.spawn("vantrel-2", [bundle], env={"VANTREL_DRYRUN": "1"})
        check_launch(desk, second, saved)
        print("ok: the state the shell saved reaches getState as an equal value after a "
              "relaunch")


def main():
    return run_test("bridge", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
