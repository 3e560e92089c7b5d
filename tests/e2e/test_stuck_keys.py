"""No key is left stuck when the application ends in the middle of a typed shot.

Starts the built application with the test page in pages/hotkeys on a private Xvfb desktop with
mousepad in front, switches Caps Lock on and fires shot 6 (Shift+Y): 1000 Hangul syllables, each
followed by a capital letter, so that while it is typed Shift goes up and down, Caps Lock is off
and the spare keycodes carry the syllables. It shows that:

- SIGTERM in the middle of the shot ends the application at once and cleanly: the shot stops,
  no key is left down (XQueryKeymap), Caps Lock is on again and every keycode has the symbols it
  had before the shot (XGetKeyboardMapping); "xy1" typed afterwards lands as "xy1";
- after SIGKILL in the middle of the shot (which leaves the keymap changed), the next start puts
  back the same: no key down, Caps Lock on, the keymap as before, and "xy1" lands as "xy1";
- the repair touches nothing its journal does not name as the run's own: given a journal that
  names the "a" key and a spare keycode another program has since remapped, both stay as they
  are, while a spare still carrying only the journal's keysyms is emptied.
"""

import ctypes
import ctypes.util
import json
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import PAGE, TOOLS, start, web_lines  # noqa: E402

LOCK_MASK = 1 << 1
SHOT = "6"


class X:
    """The keyboard as the server sees it, through a connection of the test's own."""

    def __init__(self, display):
        lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
        lib.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.POINTER(ctypes.c_ulong)] * 2 + [ctypes.POINTER(ctypes.c_int)] * 4 + \
            [ctypes.POINTER(ctypes.c_uint)]
        lib.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
        lib.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        lib.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int)]
        lib.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.display = lib.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open {display}")
        self.root = lib.XDefaultRootWindow(self.display)

    def keys_down(self):
        bits = (ctypes.c_char * 32)()
        self.lib.XQueryKeymap(self.display, bits)
        return [code for code in range(256) if bits.raw[code // 8] & (1 << (code % 8))]

    def caps_locked(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        ints = [ctypes.c_int() for _ in range(4)]
        mask = ctypes.c_uint()
        self.lib.XQueryPointer(self.display, self.root, ctypes.byref(root), ctypes.byref(child),
                               *(ctypes.byref(i) for i in ints), ctypes.byref(mask))
        return bool(mask.value & LOCK_MASK)

    def keymap(self):
        """Every keycode's keysyms, without trailing NoSymbol entries."""
        low, high = ctypes.c_int(), ctypes.c_int()
        self.lib.XDisplayKeycodes(self.display, ctypes.byref(low), ctypes.byref(high))
        per = ctypes.c_int()
        count = high.value - low.value + 1
        syms = self.lib.XGetKeyboardMapping(self.display, low.value, count, ctypes.byref(per))
        result = {}
        for i in range(count):
            row = [syms[i * per.value + j] for j in range(per.value)]
            while row and row[-1] == 0:
                row.pop()
            result[low.value + i] = tuple(row)
        self.lib.XFree(syms)
        return result

    def remap(self, keycode, keysyms):
        """Another program's remapping: `keysyms` on `keycode`."""
        syms = (ctypes.c_ulong * len(keysyms))(*keysyms)
        self.lib.XChangeKeyboardMapping(self.display, keycode, len(keysyms), syms, 1)
        self.lib.XSync(self.display, 0)

    def close(self):
        self.lib.XCloseDisplay(self.display)


def journals(desk):
    """The key journals in the desktop's runtime directory."""
    folder = desk.env["XDG_RUNTIME_DIR"]
    return [name for name in os.listdir(folder) if name.startswith("vantrel-keys-")]


def changed_keycodes(before, after):
    return {code: (before.get(code), after.get(code)) for code in set(before) | set(after)
            if before.get(code) != after.get(code)}


def set_caps(check, x, on):
    if x.caps_locked() != on:
        check.key("Caps_Lock")
    wait_for(f"Caps Lock {'on' if on else 'off'}", lambda: x.caps_locked() == on, timeout=5)


def stable_text(check):
    """Mousepad's text once it stopped changing for half a second."""
    last = [check.reader.text(), time.monotonic()]

    def settled():
        now = check.reader.text()
        if now != last[0]:
            last[0], last[1] = now, time.monotonic()
            return False
        return time.monotonic() - last[1] > 0.5 and now is not None

    wait_for("mousepad's text to settle", settled, timeout=20)
    return last[0]


def fire_and_stop(check, x, shot, sig):
    """Caps Lock on, the long typed shot fired, `sig` sent to the application mid-shot.
    Returns the keymap from before the shot."""
    set_caps(check, x, True)
    keymap = x.keymap()
    start_text = check.reader.text() or ""
    fired = len(web_lines(check.app, f"e2e fire {SHOT}"))
    check.key("shift+y")
    check.logged(f"e2e fire {SHOT}", fired + 1, "the page to fire the long typed shot")
    wait_for("part of the shot in mousepad",
             lambda: len(check.reader.text() or "") >= len(start_text) + 30, timeout=20,
             interval=0.02)
    os.kill(check.app.pid, sig)
    try:
        check.app.popen.wait(10)
    except Exception:  # noqa: BLE001 - reported below
        raise Failure(f"the application did not end within 10 s of signal {sig}\n"
                      + check.app.describe()) from None
    landed = stable_text(check)
    if landed == start_text + shot:
        raise Failure("the whole shot landed before the signal; the check shows nothing")
    print(f"   signal {sig} after {len(landed) - len(start_text)} of {len(shot)} characters")
    return keymap


def check_keyboard_back(check, x, keymap, what):
    down = x.keys_down()
    if down:
        raise Failure(f"{what}: keys still down: {down}")
    if not x.caps_locked():
        raise Failure(f"{what}: Caps Lock is off, it was on before the shot")
    changed = changed_keycodes(keymap, x.keymap())
    if changed:
        raise Failure(f"{what}: keycodes changed (before, after): {changed}")
    # What the user types next lands as typed.
    set_caps(check, x, False)
    check.focus_editor()
    before = stable_text(check)
    check.desk.run(["xdotool", "type", "--delay", "30", "xy1"])
    wait_for(f"{what}: 'xy1' typed by the user",
             lambda: (check.reader.text() or "").startswith(before)
             and len(check.reader.text()) >= len(before) + 3, timeout=10)
    typed = stable_text(check)[len(before):]
    if typed != "xy1":
        raise Failure(f"{what}: the user typed 'xy1' and {typed!r} landed")


def restart(check, bundle, name):
    app = check.desk.spawn(name, [bundle], env={"VANTREL_DEBUG": "1"})
    check.app = app
    wait_for("the restarted application to bind its hotkeys",
             lambda: "단축키 9개, 탭 true" in app.stderr() or not app.running(), timeout=30)
    if not app.running():
        raise Failure("the restarted application ended early\n" + app.describe())
    check.focus_editor()
    return app


def check_sigterm(check, x, shot):
    keymap = fire_and_stop(check, x, shot, signal.SIGTERM)
    if check.app.popen.returncode != 0:
        raise Failure(f"after SIGTERM the application exited {check.app.popen.returncode}, "
                      "not cleanly\n" + check.app.describe())
    if "] 신호 15 — 끝낸다" not in check.app.stderr() or "그만 침" not in check.app.stderr():
        raise Failure("the application did not log the signal and the abandoned shot\n"
                      + check.app.describe())
    check_keyboard_back(check, x, keymap, "after SIGTERM mid-shot")
    if journals(check.desk):
        raise Failure(f"a clean end left its key journal behind: {journals(check.desk)}")
    print("ok: SIGTERM mid-shot stopped the shot and ended the application cleanly; no key down, "
          "Caps Lock on again, the keymap as before, and 'xy1' typed afterwards landed as 'xy1'")


def check_sigkill(check, x, shot, bundle):
    restart(check, bundle, "vantrel-2")
    keymap = fire_and_stop(check, x, shot, signal.SIGKILL)
    left = changed_keycodes(keymap, x.keymap())
    if not left and x.caps_locked():
        raise Failure("SIGKILL mid-shot left nothing to repair; the check shows nothing")
    if not journals(check.desk):
        raise Failure("SIGKILL mid-shot left no key journal for the next start")
    print(f"ok: SIGKILL mid-shot left {len(left)} keycodes remapped, Caps Lock "
          f"{'on' if x.caps_locked() else 'off'}, keys down {x.keys_down()}")
    app = restart(check, bundle, "vantrel-3")
    if "] 지난 실행이 남긴 키 되돌림:" not in app.stderr():
        raise Failure("the next start did not repair the killed run's keys\n" + app.describe())
    check_keyboard_back(check, x, keymap, "after SIGKILL mid-shot and a new start")
    if journals(check.desk):
        raise Failure(f"the repaired journal is still there: {journals(check.desk)}")
    print("ok: the next start after SIGKILL put the keyboard back: no key down, Caps Lock on "
          "again, the keymap as before, and 'xy1' landed as 'xy1'")


def check_forged_journal(check, x, bundle):
    check.desk.stop(check.app)
    keymap = x.keymap()
    a_key = next(code for code, syms in keymap.items() if syms[:2] == (0x61, 0x41))
    spares = [code for code, syms in sorted(keymap.items()) if not syms and code >= 8]
    others, ours = spares[0], spares[1]
    x.remap(others, [0x1000E01, 0x1000E02])  # since remapped by someone else
    x.remap(ours, [0x100AC00, 0x100AC01])    # still carrying only the run's keysyms
    keymap = x.keymap()
    dead = check.app.pid  # ended above
    journal = {"pid": dead, "keys": [], "capsLockOff": False,
               "spares": {str(a_key): [0x61, 0x41], str(others): [0x100AC02],
                          str(ours): [0x100AC00, 0x100AC01]}}
    name = "vantrel-keys-" + check.desk.display.replace(":", "_") + ".json"
    with open(os.path.join(check.desk.env["XDG_RUNTIME_DIR"], name), "w") as f:
        json.dump(journal, f)
    app = restart(check, bundle, "vantrel-4")
    if "] 지난 실행이 남긴 키 되돌림: 빈 키 1개 비움" not in app.stderr():
        raise Failure("the next start did not repair exactly one spare keycode\n"
                      + app.describe())
    changed = changed_keycodes(keymap, x.keymap())
    if changed != {ours: (keymap[ours], ())}:
        raise Failure(f"the repair changed (before, after): {changed}; only keycode {ours} was "
                      "the journal's own")
    if journals(check.desk):
        raise Failure(f"the repaired journal is still there: {journals(check.desk)}")
    print(f"ok: given a journal naming the 'a' key ({a_key}) and a spare ({others}) remapped by "
          f"another program, the repair left both alone and emptied only the spare ({ours}) "
          "still carrying the journal's keysyms")


def run_checks(args):
    with open(os.path.join(PAGE, "shots.json"), encoding="utf-8") as f:
        shot = json.load(f)[SHOT]["text"]

    with Desktop(accessibility=True) as desk:
        x = None
        try:
            check = start(desk, args)
            x = X(desk.display)
            check_sigterm(check, x, shot)
            bundle = check.app.argv[0]
            check_sigkill(check, x, shot, bundle)
            check_forged_journal(check, x, bundle)
        finally:
            if x is not None:
                x.close()


def main():
    return run_test("stuck keys", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
