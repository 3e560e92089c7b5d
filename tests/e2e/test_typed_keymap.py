"""Typed characters that no key carries, on a real X11 desktop: how often the keymap changes.

Starts the built application with the test page in pages/hotkeys on a private Xvfb desktop with
mousepad in front; the application's debug log names each keymap change. It shows that:

- a typed shot of 200 distinct Hangul syllables lands exactly with one keymap change (the
  syllables go onto every group and level of the spare keycodes at once);
- the same shot again lands exactly with no keymap change (the syllables stayed on the spare
  keycodes);
- after another program emptied two of the spare keycodes, the next shot lands exactly and
  changes only those two: what the others still carry is typed from where it is, never taken for
  a key of the keyboard that the change then overwrites;
- after another program typed 20 syllables (a keymap change per character), the next shot takes
  in the keymap notices of all those changes at once;
- while another client locks a keyboard group of its own over and over, a shot typed across
  groups is logged as fired only when it landed exactly, and as not fired otherwise;
- after SIGKILL the spare keycodes still carry the syllables, and the next start empties them:
  the keymap is as it was before the first shot and no key journal is left;
- 20 s after the last typed shot the spare keycodes are empty again.
"""

import ctypes
import json
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import PAGE, TOOLS, start, web_lines  # noqa: E402
from test_stuck_keys import X, changed_keycodes, journals, restart  # noqa: E402

SHOT = "4"  # Shift+B: 200 distinct Hangul syllables
IDLE = 20  # seconds after the last typed text until the spare keycodes are emptied


def change_lines(app):
    """The application's debug lines for its keymap changes so far."""
    return [line for line in app.stderr().splitlines() if "] 빈 키 " in line and "개 바꿈" in line]


def changes(app):
    """The keymap changes the application made so far, from its debug log."""
    return len(change_lines(app))


def fire(check, text, what):
    before = changes(check.app)
    fired = len(web_lines(check.app, f"e2e fire {SHOT}"))
    check.chord("Shift_L", "b")
    check.logged(f"e2e fire {SHOT}", fired + 1, "the page to fire the shot")
    check.lands(text, what, timeout=30)
    time.sleep(0.3)
    return changes(check.app) - before


class GroupLocker(threading.Thread):
    """Another client locking the first keyboard group every half millisecond, as a layout
    switcher or a tool typing keys of its own might, until stopped."""

    def __init__(self, display):
        super().__init__(daemon=True)
        self.display = display
        self.stopping = threading.Event()

    def run(self):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        connection = x11.XOpenDisplay(self.display.encode())
        while not self.stopping.wait(0.0005):
            x11.XkbLockGroup(connection, 0x100, 0)  # XkbUseCoreKbd
            x11.XFlush(connection)
        x11.XSync(connection, 0)
        x11.XCloseDisplay(connection)


def check_group_taken(check, text, shots=3):
    """While another client locks a group of its own, a shot that types across groups is logged
    as fired only when it landed exactly, and otherwise as not fired."""
    outcomes = []
    for n in range(shots):
        before = check.reader.text()
        lines = len(check.app.stderr().splitlines())
        fired = len(web_lines(check.app, f"e2e fire {SHOT}"))
        locker = GroupLocker(check.desk.display)
        locker.start()
        try:
            time.sleep(0.1)
            check.chord("Shift_L", "b")
            check.logged(f"e2e fire {SHOT}", fired + 1, "the page to fire the shot")
            said = wait_for("the shot's outcome in the log", lambda: [
                line for line in check.app.stderr().splitlines()[lines:]
                if "] 발사 타자 200자" in line or "] 쏘지 못함 — " in line], timeout=20)
        finally:
            locker.stopping.set()
            locker.join()
        if "] 발사 " in said[0]:
            # Told as fired: it must land exactly.
            check.expected = before
            check.lands(text, f"shot {n + 1} told as fired while another client locked groups",
                        timeout=30)
            outcomes.append("fired and exact")
            continue
        if not any("자판 그룹을 바꿈" in line
                   for line in check.app.stderr().splitlines()[lines:]):
            raise Failure(f"shot {n + 1} with another client locking groups was logged "
                          f"{said[0]!r} without the group change")
        # A lock after the last key but before the check is told too: a shot that landed may
        # be told as not fired, never the other way round.
        time.sleep(1.0)
        exact = check.reader.text() == before + text
        outcomes.append("told as not fired, " + ("landed exactly" if exact else "landed wrong"))
    check.expected = check.reader.text()
    print(f"ok: with another client locking the first group, {shots} shots across groups: "
          f"{', '.join(outcomes)}")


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

            now = x.keymap()
            spares = sorted(code for code, syms in keymap.items() if not syms and now.get(code))
            emptied = spares[:2]
            check.desk.run(["xmodmap", *[arg for code in emptied
                                         for arg in ("-e", f"keycode {code} = ")]])
            time.sleep(0.3)
            made = fire(check, text, "the shot after another program emptied two spare keycodes")
            last = change_lines(check.app)[-1]
            if made != 1 or "] 빈 키 2개 바꿈" not in last:
                raise Failure(f"after keycodes {emptied} were emptied the next shot made {made} "
                              f"keymap changes, the last: {last!r}; wanted one of two keys")
            print(f"ok: after another program emptied keycodes {emptied} the next shot landed "
                  "exactly, putting back only those two")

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

            check_group_taken(check, text)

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
    return run_test("typed keymap", run_checks, tools=TOOLS + ("xmodmap",))


if __name__ == "__main__":
    sys.exit(main())
