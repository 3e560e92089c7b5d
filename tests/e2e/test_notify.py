"""The debug triggers on a real X11 desktop, posted with `vantrel-notify`.

Starts the built application on a private Xvfb desktop, first not debugging and then, once that
one has quit (one Vantrel runs at a time), debugging, both with `VANTREL_EVAL` naming the same
script file, and shows that:

- `vantrel-notify` without exactly one name exits 2 with a usage line; a post nobody listens to
  exits 0 silently; without a session bus it exits 1 and says why;
- "vantrel.eval" evaluates the file as it is when the notification arrives and writes
  "eval → " with the value, or "-" and the error for a syntax error;
- the app that is not debugging listens to nothing: the same broadcast runs no script there;
- "vantrel." + id acts as the hotkey of that id for the ids that have triggers; other names
  ("vantrel.4", "vantrel.20") are not listened to;
- the two Command triggers write their "⌘ " lines.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon")
READY_LINE = "[web] e2e notify page ready"
DEBUG_LINE = re.compile(r"^\[gun \d+\.\d{3}\] (.*)$")

PAGE = {
    "renderer/index.html": """<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="main.js"></script></head>
<body></body></html>
""",
    "renderer/main.js": """window.webkit.messageHandlers.gun.postMessage(
  { type: 'log', text: 'e2e notify page ready' });
""",
}


def make_bundle(build, root):
    """A copy of the built application whose web resources are the test page."""
    return desktop.make_bundle(build, os.path.join(root, "bundle"), PAGE)

def debug_lines(app):
    return [m.group(1) for m in map(DEBUG_LINE.match, app.stderr().splitlines()) if m]


class Notifier:
    def __init__(self, desk, binary):
        self.desk = desk
        self.binary = binary

    def post(self, *args, env=None):
        """Runs vantrel-notify; returns (exit status, stdout, stderr)."""
        result = subprocess.run([self.binary, *args], env=env or self.desk.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def __call__(self, name):
        status, out, err = self.post(name)
        if status != 0 or out or err:
            raise Failure(f"vantrel-notify {name} exited {status}: {out!r} {err!r}")


def check_tool(desk, notify):
    for args in ((), ("",), ("vantrel.0", "vantrel.1")):
        status, out, err = notify.post(*args)
        if status != 2 or not err.startswith("usage: vantrel-notify NAME"):
            raise Failure(f"vantrel-notify {args}: exit {status}, stderr {err!r}; wanted usage, 2")
    notify("vantrel.0")
    env = {k: v for k, v in desk.env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
    status, out, err = notify.post("vantrel.0", env=env)
    if status != 1 or not err.startswith("vantrel-notify: cannot post vantrel.0: "):
        raise Failure(f"without a session bus: exit {status}, stderr {err!r}")
    print("ok: vantrel-notify: usage errors exit 2, a post nobody hears exits 0 silently, "
          "no session bus exits 1")


def wait_listening(app, notify, script):
    """Posts until the app has subscribed (it does so while it launches)."""
    with open(script, "w", encoding="utf-8") as f:
        f.write("'listening'")

    def heard():
        notify("vantrel.eval")
        return wait_for_line(app, "eval → listening ", 1.0)
    wait_for("the app to listen to notifications", heard, timeout=30)


def wait_for_line(app, line, seconds):
    try:
        return wait_for(f"the line {line!r}", lambda: line in debug_lines(app), timeout=seconds)
    except Failure:
        return False


def check_quiet(quiet, notify, script):
    with open(script, "w", encoding="utf-8") as f:
        f.write("window.webkit.messageHandlers.gun.postMessage({ type: 'log', text: 'eval ran' })")
    notify("vantrel.eval")
    time.sleep(1.0)
    if "[web] eval ran" in quiet.stderr():
        raise Failure("the app that is not debugging ran the posted script")


def check_eval(debugging, quiet, notify, script):
    cases = [
        ("1 + 2", "eval → 3 "),
        ("'한국어 ' + 'ok'", "eval → 한국어 ok "),
    ]
    for text, line in cases:
        with open(script, "w", encoding="utf-8") as f:
            f.write(text)
        notify("vantrel.eval")
        wait_for(f"the line {line!r}", lambda: line in debug_lines(debugging), timeout=10)
    with open(script, "w", encoding="utf-8") as f:
        f.write("1 +")
    notify("vantrel.eval")
    error = wait_for("the line of a syntax error",
                     lambda: next((l for l in debug_lines(debugging)
                                   if l.startswith("eval → - ")), None), timeout=10)
    if len(error) <= len("eval → - "):
        raise Failure(f"the syntax error's line has no description: {error!r}")
    print(f"ok: vantrel.eval reads the file when posted: {[line for _, line in cases]}, {error!r}")

    with open(script, "w", encoding="utf-8") as f:
        f.write("window.webkit.messageHandlers.gun.postMessage({ type: 'log', text: 'eval ran' })")
    notify("vantrel.eval")
    wait_for("the script to run in the debugging app",
             lambda: "[web] eval ran" in debugging.stderr(), timeout=10)
    # The same broadcast, posted while the other app ran, did nothing there.
    if "[web] eval ran" in quiet.stderr():
        raise Failure("the app that is not debugging ran the posted script")
    print("ok: the app that is not debugging did not listen")


def check_hotkeys(app, notify):
    for name in ("vantrel.4", "vantrel.20", "vantrel.0", "vantrel.3", "vantrel.11", "vantrel.19"):
        notify(name)
    wait_for("the hotkey 19 line", lambda: "hotkey 19" in debug_lines(app), timeout=10)
    got = [line for line in debug_lines(app) if line.startswith("hotkey ")]
    if got != ["hotkey 0", "hotkey 3", "hotkey 11", "hotkey 19"]:
        raise Failure(f"hotkey triggers gave {got}")
    print(f"ok: vantrel.0/3/11/19 pressed their hotkeys ({got}); vantrel.4 and vantrel.20 "
          "did nothing")

    notify("vantrel.cmd.down")
    notify("vantrel.cmd.up")
    wait_for("the Command lines", lambda: any(l.startswith("⌘ up → ")
                                              for l in debug_lines(app)), timeout=10)
    lines = [line for line in debug_lines(app) if line.startswith("⌘ ")]
    if len(lines) != 2 or not lines[0].startswith("⌘ down → ") or lines[1] != "⌘ up → false":
        raise Failure(f"the Command triggers wrote {lines}")
    print(f"ok: the Command triggers wrote {lines}")


def run_checks(args):
    tool = os.path.join(args.build, "vantrel-notify")
    with Desktop(compositor=False) as desk:
        notify = Notifier(desk, tool)
        check_tool(desk, notify)
        bundle = make_bundle(args.build, desk.root)
        script = os.path.join(desk.root, "script.js")
        quiet = desk.spawn("vantrel-quiet", [bundle], env={"VANTREL_EVAL": script})
        wait_for("the page of vantrel-quiet", lambda: READY_LINE in quiet.stderr(),
                 timeout=30)
        check_quiet(quiet, notify, script)
        desk.stop(quiet)
        debugging = desk.spawn("vantrel-debugging", [bundle],
                               env={"VANTREL_DEBUG": "1", "VANTREL_EVAL": script})
        wait_for("the page of vantrel-debugging", lambda: READY_LINE in debugging.stderr(),
                 timeout=30)
        wait_listening(debugging, notify, script)
        check_eval(debugging, quiet, notify, script)
        check_hotkeys(debugging, notify)


def main():
    return run_test("notify", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-notify"))


if __name__ == "__main__":
    sys.exit(main())
