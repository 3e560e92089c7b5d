"""The overlay shows the application's own page and nothing else.

Starts the built application from a copy of its bundle whose page tries to leave: it opens a new
window, loads a frame from another scheme whose script posts to the shell, and sets its own
location to another scheme. The page must stay where it is, and only messages from the
application's own page may reach the shell.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402

POST = "window.webkit.messageHandlers.gun.postMessage"
FOREIGN = ("<script>" + POST + "({type:'log', text:'foreign %s'})</script>")

PAGE = """<!doctype html>
<meta charset="utf-8">
<script src="leave.js"></script>
"""

SCRIPT = """const say = (text) => %(post)s({ type: 'log', text })
window.open('data:text/html,' + encodeURIComponent(%(window)r))
const frame = document.createElement('iframe')
frame.src = 'data:text/html,' + encodeURIComponent(%(frame)r)
document.documentElement.appendChild(frame)
setTimeout(() => { location.href = 'data:text/html,' + encodeURIComponent(%(away)r) }, 300)
setTimeout(() => say('still here ' + location.protocol), 1500)
""" % {"post": POST, "window": FOREIGN % "window", "frame": FOREIGN % "frame",
       "away": FOREIGN % "navigation"}


def make_bundle(build, root):
    return desktop.make_bundle(build, os.path.join(root, "bundle"),
                               {"renderer/index.html": PAGE, "renderer/leave.js": SCRIPT})

def run_checks(args):
    with Desktop() as desk:
        app = desk.spawn("vantrel", [make_bundle(args.build, desk.root)])
        wait_for("the page to report it stayed",
                 lambda: "[web] still here" in app.stderr(), timeout=30)
        err = app.stderr()
        if "[web] still here vantrel:" not in err:
            raise Failure("the page left its own scheme:\n" + err)
        if "foreign" in err:
            raise Failure("a page from another scheme reached the shell:\n" + err)


def main():
    return run_test("navigation", run_checks)


if __name__ == "__main__":
    sys.exit(main())
