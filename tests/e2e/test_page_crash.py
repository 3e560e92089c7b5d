"""The page's process killed on a real X11 desktop: the keys come back, then the page does.

Starts the built application with the test page in pages/hotkeys (Shift+A is bound; its hook logs
"e2e next gun"; a page loaded again waits a few seconds before binding its keys) on a private
Xvfb desktop with a compositing manager and mousepad in front, whose text is read through
AT-SPI. It kills the web engine's page process (a descendant of the application) with SIGKILL
and shows that:

- the application lives on and says once, on standard error, that the page's process ended;
- the bound Shift+A then reaches mousepad at once: no key vanishes while no page answers;
- the page is loaded again, gets the state it saved before the kill, binds its hotkeys again,
  and Shift+A is swallowed and runs the page's hook once more.
"""

import os
import re
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import TOOLS, start, web_lines  # noqa: E402

GUN = "e2e next gun"
ENDED = "vantrel: 페이지 프로세스가 끝났다 (비정상 종료) — 단축키를 풀고 페이지를 다시 연다"


def descendants(pid):
    """Process ids below `pid` (the engine may run its processes inside a sandbox helper)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def page_processes(app):
    result = []
    for pid in descendants(app.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"WebKitWebProcess":
            result.append(pid)
    return result


def check_kill(check):
    pages = wait_for("the page's process", lambda: page_processes(check.app))
    if len(pages) != 1:
        raise Failure(f"expected one page process, found {pages}")
    guns = len(web_lines(check.app, GUN))
    os.kill(pages[0], signal.SIGKILL)
    wait_for("the application to notice the page's process ended",
             lambda: ENDED in check.app.stderr() or not check.app.running())
    if not check.app.running():
        raise Failure("the application ended with its page's process\n" + check.app.describe())

    # The page loaded again binds its keys only after a few seconds: until then Shift+A is free.
    check.key("shift+a")
    check.lands("A", "the bound Shift+A to reach mousepad while no page answers", timeout=3)
    if len(web_lines(check.app, GUN)) != guns:
        raise Failure("Shift+A ran a hook while the page was gone")
    print("ok: after SIGKILL of the page's process the application lived on and the bound "
          "Shift+A reached mousepad at once")

    check.logged("e2e loaded again 2", 1, "the page to be loaded again with its saved state")
    check.logged("e2e hotkeys ready", 2, "the page loaded again to bind its hotkeys", timeout=20)
    bound = re.search(r"단축키 \d+개, 탭 true", check.app.stderr()).group(0)
    wait_for("the key tap to hold the page's hotkeys again",
             lambda: check.app.stderr().count(bound) >= 2, timeout=10)
    if len(page_processes(check.app)) != 1:
        raise Failure(f"expected one new page process, found {page_processes(check.app)}")
    check.key("shift+a")
    check.logged(GUN, guns + 1, "the hook of Shift+A on the page loaded again")
    check.key("w")
    check.lands("w", "the key after Shift+A on the page loaded again")
    if len(web_lines(check.app, GUN)) != guns + 1:
        raise Failure(f"Shift+A on the page loaded again was reported "
                      f"{len(web_lines(check.app, GUN)) - guns} times")
    if check.app.stderr().count("페이지 프로세스가 끝났다") != 1:
        raise Failure("the end of the page's process was not logged exactly once:\n"
                      + check.app.stderr())
    print("ok: the page was loaded again with the state it saved, bound its hotkeys again, and "
          "Shift+A was swallowed and ran its hook once")


def run_checks(args):

    with Desktop(accessibility=True) as desk:
        check = start(desk, args)
        check.key("q")
        check.lands("q", "an unbound key to reach mousepad")
        check_kill(check)


def main():
    return run_test("page crash", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
