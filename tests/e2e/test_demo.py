"""The README's run command, `scripts/run`, with and without a display.

Without a display it runs the demonstration (scripts/demo.py) as `make run` does, in a session
of its own, and shows that:

- it exits 0 and prints, as the text that landed in mousepad, the first shot of the page's
  first-run magazine (asked of the page's own code), put there by the default trigger hotkey
  pressed with xdotool in a fresh HOME;
- the screenshot it names is a PNG of the whole private screen;
- no process of its session is left running once it has exited.

With a display it starts Vantrel itself in its place (exec), on that display.
"""

import json
import os
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "mousepad", "node")
LANDED = "Text that landed in mousepad: "
SCREENSHOT = "Screenshot of the desktop with Vantrel's display: "
# The first shot the trigger fires after a first start: round 1 of the magazine that is current.
FIRST_SHOT = """
import { defaultState } from './web/renderer/core/state.js';
const state = defaultState();
const magazine = state.magazines.find((m) => m.id === state.magazine);
console.log(JSON.stringify(magazine.shots[0].text));
"""


def first_shot(source):
    out = subprocess.run(["node", "--input-type=module", "-e", FIRST_SHOT], cwd=source,
                         capture_output=True, check=True, timeout=30).stdout
    return json.loads(out)


def session_processes(session):
    """Live processes (zombies left out) whose session id is `session`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == session and fields[0] != "Z":
            found.append(f"{entry} {name}")
    return found


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def check_without_display(args, shot):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    started = time.time()
    demo = subprocess.Popen([os.path.join(args.source, "scripts", "run"), args.build], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out = demo.communicate(timeout=240)[0].decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        os.killpg(demo.pid, signal.SIGTERM)
        out = demo.communicate()[0].decode("utf-8", "replace")
        raise Failure(f"the demonstration did not end within 240 s:\n{out}") from None
    if demo.returncode != 0:
        raise Failure(f"the demonstration exited {demo.returncode}:\n{out}")
    lines = out.splitlines()
    landed = [line[len(LANDED):] for line in lines if line.startswith(LANDED)]
    if landed != [shot]:
        raise Failure(f"the demonstration printed {landed} as the text in mousepad, wanted "
                      f"[{shot!r}]:\n{out}")
    named = [line[len(SCREENSHOT):] for line in lines if line.startswith(SCREENSHOT)]
    if len(named) != 1 or not os.path.isfile(named[0]) or os.path.getmtime(named[0]) < started:
        raise Failure(f"the demonstration named no new screenshot:\n{out}")
    size = png_size(named[0])
    if size != (1280, 800):
        raise Failure(f"the screenshot {named[0]} is {size}, not the private screen's 1280x800")
    try:
        wait_for("the processes of the demonstration to end",
                 lambda: not session_processes(demo.pid), timeout=10)
    except Failure:
        left = session_processes(demo.pid)
        for entry in left:
            os.kill(int(entry.split()[0]), signal.SIGKILL)
        raise Failure(f"after the demonstration these processes still ran: {left}") from None
    print(f"ok: without a display scripts/run ran the demonstration: the default trigger put "
          f"{shot!r} into mousepad, the screenshot {named[0]} is {size[0]}x{size[1]}, and no "
          "process it started is left")


def check_with_display(args):
    binary = os.path.realpath(os.path.join(args.build, "vantrel"))
    with Desktop(compositor=False) as desk:
        run = desk.spawn("run", [os.path.join(args.source, "scripts", "run"), args.build])

        def exe():
            try:
                return os.path.realpath(f"/proc/{run.pid}/exe")
            except OSError:
                return None
        try:
            wait_for("scripts/run to become Vantrel", lambda: exe() == binary or not run.running(),
                     timeout=10)
            wait_for("Vantrel's window on the display",
                     lambda: desk.windows_of(run.pid) or not run.running(), timeout=30)
            if not run.running():
                raise Failure("Vantrel ended")
        except Failure as failure:
            raise Failure(f"{failure}\n{desk.describe()}") from None
    print("ok: with a display scripts/run started Vantrel itself (exec) on that display")


def run_checks(args):
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    check_without_display(args, first_shot(args.source))
    check_with_display(args)


def main():
    return run_test("demo", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
