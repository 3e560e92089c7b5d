"""Typed characters that no key carries, on a real X11 desktop: how often the keymap changes.

Starts the built application with the test page in pages/hotkeys on a private Xvfb desktop with
mousepad in front; the application's debug log names each keymap change. It shows that:

- a typed shot of 200 distinct Hangul syllables lands exactly with one keymap change (the
  syllables go onto every group and level of the spare keycodes at once);
- the same shot again lands exactly with no keymap change (the syllables stayed on the spare
  keycodes);
- after another program typed 20 syllables (a keymap change per character), the next shot takes
  in the keymap notices of all those changes at once;
- after SIGKILL the spare keycodes still carry the syllables, and the next start empties them:
  the keymap is as it was before the first shot and no key journal is left;
- 20 s after the last typed shot the spare keycodes are empty again.
"""

import json
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import PAGE, TOOLS, start, web_lines  # noqa: E402
from test_stuck_keys import X, changed_keycodes, journals, restart  # noqa: E402

SHOT = "4"  # Shift+B: 200 distinct Hangul syllables
IDLE = 20  # seconds after the last typed text until the spare keycodes are emptied


def changes(app):
    """The keymap changes the application made so far, from its debug log."""
    return sum(1 for line in app.stderr().splitlines() if "] 빈 키 " in line and "개 바꿈" in line)


def fire(check, text, what):
    before = changes(check.app)
    fired = len(web_lines(check.app, f"e2e fire {SHOT}"))
    check.key("shift+b")
    check.logged(f"e2e fire {SHOT}", fired + 1, "the page to fire the shot")
    check.lands(text, what, timeout=30)
    time.sleep(0.3)
    return changes(check.app) - before


def run_checks(args):
    with open(os.path.join(PAGE, "shots.json"), encoding="utf-8") as f:
        text = json.load(f)[SHOT]["text"]

    with Desktop(accessibility=True) as desk:
        x = None
        try:
            check = start(desk, args)
            x = X(desk.display)
            keymap = x.keymap()

            made = fire(check, text, "200 typed Hangul syllables")
            if made != 1:
                raise Failure(f"200 distinct syllables took {made} keymap changes, not one")
            print("ok: 200 distinct Hangul syllables landed exactly with one keymap change")

            made = fire(check, text, "the same 200 syllables again")
            if made != 0:
                raise Failure(f"the same syllables again took {made} keymap changes, not none")
            print("ok: the same shot again landed exactly with no keymap change")

            # Another program remaps a key for every character it types: the notices of all its
            # changes are taken in at once before the next shot.
            others = "".join(chr(0xD000 + i) for i in range(20))  # none of them on the keymap
            before_xdotool = x.keymap()
            check.desk.run(["xdotool", "type", "--delay", "0", "--", others], timeout=60)
            # Keycodes xdotool left changed are its own business.
            foreign = set(changed_keycodes(before_xdotool, x.keymap()))
            time.sleep(0.5)
            check.expected = check.reader.text()
            seen = len(check.app.stderr().splitlines())
            fire(check, text, "the shot after another program typed")
            batched = [line for line in check.app.stderr().splitlines()[seen:]
                       if "] 자판 배치 알림 " in line]
            if not batched:
                raise Failure("the keymap notices of another program's typing were not taken in "
                              "at once:\n" + "\n".join(check.app.stderr().splitlines()[seen:]))
            print(f"ok: after `xdotool type` of 20 syllables the next shot took in the keymap "
                  f"notices at once ({batched[0].split('] ', 1)[1]})")

            now = x.keymap()
            cached = [code for code, syms in keymap.items() if not syms and now.get(code)]
            if not cached:
                raise Failure("the spare keycodes do not hold the syllables")
            bundle = check.app.argv[0]
            check.app.popen.send_signal(signal.SIGKILL)
            check.app.popen.wait(timeout=10)
            app = restart(check, bundle, "vantrel-2")
            wait_for("the next start to empty the spare keycodes",
                     lambda: "] 지난 실행이 남긴 키 되돌림:" in app.stderr(), timeout=10)
            left = {code: change for code, change in changed_keycodes(keymap, x.keymap()).items()
                    if code not in foreign}
            if left:
                raise Failure(f"after SIGKILL and a new start the keymap differs: {left}")
            if journals(desk):
                raise Failure(f"the repaired journal is still there: {journals(desk)}")
            print(f"ok: after SIGKILL {len(cached)} spare keycodes still held syllables; the next "
                  "start emptied them and the keymap is as before")

            # Left alone, the spare keycodes are emptied after an idle time.
            check.expected = check.reader.text()
            if fire(check, text, "the shot after the new start") != 1:
                raise Failure("the shot after the new start did not put its syllables on once")
            typed_at = time.monotonic()
            wait_for("the spare keycodes to be emptied after an idle time",
                     lambda: "] 쉬는 동안 되돌림:" in app.stderr(), timeout=IDLE + 10, interval=0.5)
            idle = time.monotonic() - typed_at
            left = {code: change for code, change in changed_keycodes(keymap, x.keymap()).items()
                    if code not in foreign}
            if left or idle < IDLE - 1:
                raise Failure(f"after {idle:.0f} s idle the keymap differs: {left}")
            print(f"ok: {idle:.0f} s after the last typed shot the spare keycodes were emptied")
        finally:
            if x is not None:
                x.close()


def main():
    return run_test("typed keymap", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
