#!/usr/bin/python3
"""End-to-end benchmark of the running shell on a private X11 desktop, against xdotool.

Starts Xvfb, a session bus, openbox and a compositing manager (tests/e2e/desktop.py), mousepad as
the application in front, and the built shell from a copy of its bundle whose page is
bench/pages/e2e. That page logs through console.error (so its lines reach the shell's standard
error as "[web] bench ...") with wall-clock times in milliseconds; it runs the job this script
leaves in its job.json when F5 is pressed and records its "next gun" hook when F6 is pressed.
Mousepad's text is read in this process through AT-SPI.

Measured, in one run:

- start-up: process start to the page's first log line ("bench boot", timed in the page);
- resident memory of the shell and of its web process after start-up;
- idle CPU of the shell (and of its web process) over --idle-seconds, the clipboard and
  permission polls running;
- hotkey to page hook: a real key press (XTest from this process, and `xdotool key`) to the
  page's hook, N times;
- shot latency: the page's `fire` to the text in mousepad, pasted and typed, minus the pauses the
  shot's timeline prescribes before the text lands (paste: max(lead, 20 ms); type: lead);
- typing throughput and exactness of typed shots on four corpora against `xdotool type` (and, for
  ASCII, a raw burst of XTest key events, the rate mousepad itself can take in), with the CPU the
  desktop (Xvfb, openbox, mousepad) spends during each run and after it until it is idle;
- resident memory again after --shots small typed shots, twice;
- footprint and start-up against their limits, on a desktop of their own (run alone with
  --footprint-only): warm start-up split into the shell's part and the web engine's, PSS of the
  shell and its web process after start and after --shots shots, idle CPU of both after the
  first update check.

- the shell's own share of a shot, step by step from its debug marks (alone: --only share), and
  its CPU per 1000 keys that `xdotool type` types into mousepad (alone: --only tax, --runs times).

Usage: bench/e2e_bench.py --build BUILD [--markdown FILE] [--idle-seconds 60] [--runs 3]
"""

import argparse
import ctypes
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from desktop import Desktop, Failure, wait_for  # noqa: E402

PAGE = os.path.join(HERE, "pages", "e2e")
WEB = "[web] "
TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "mousepad")
CLK = os.sysconf("SC_CLK_TCK")


def wall_ms():
    return time.time() * 1000.0


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


# ---- processes ----

def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        head, tail = f.read().rsplit(")", 1)
    return head.split("(", 1)[1], tail.split()


def cpu_seconds(pid):
    _, fields = proc_stat(pid)
    return (int(fields[11]) + int(fields[12])) / CLK


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, fields = proc_stat(int(entry))
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), name))
    return found


def web_process(shell_pid):
    for pid, name in children(shell_pid):
        if name.startswith("WebKitWebProces"):
            return pid
    return None


# ---- XTest key presses from this process ----

class XKeys:
    """Key presses through XTest on a connection of this process, so that nothing but the
    press itself lies between the time taken and the event reaching the X server."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xt = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure(f"cannot open display {display}")
        self.shift = self.keycode("Shift_L")

    def keycode(self, name):
        return self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))

    def tap(self, keycode):
        self.xt.XTestFakeKeyEvent(self.dpy, keycode, 1, 0)
        self.xt.XTestFakeKeyEvent(self.dpy, keycode, 0, 0)
        self.x.XFlush(self.dpy)

    def burst(self, text):
        """Every character of `text` (printable ASCII) as key events on the keyboard's own
        keycodes, sent at once: the fastest any tool can hand these keys to the X server."""
        plan = []
        for ch in text:
            keysym = ord(ch)
            code = self.x.XKeysymToKeycode(self.dpy, keysym)
            if not code:
                raise Failure(f"no keycode for {ch!r}")
            plan.append((code, self.x.XKeycodeToKeysym(self.dpy, code, 0) != keysym))
        for code, shifted in plan:
            if shifted:
                self.xt.XTestFakeKeyEvent(self.dpy, self.shift, 1, 0)
            self.xt.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.xt.XTestFakeKeyEvent(self.dpy, code, 0, 0)
            if shifted:
                self.xt.XTestFakeKeyEvent(self.dpy, self.shift, 0, 0)
        self.x.XSync(self.dpy, 0)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


# ---- mousepad's text through AT-SPI, in this process ----

class Editor:
    def __init__(self, env):
        # The accessibility bus is found through the desktop's session bus.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = env["DISPLAY"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        self.node = None
        self.poll_times = []

    def _find(self, node, depth=0):
        Atspi = self.Atspi
        if node is None or depth > 40:
            return None
        try:
            if node.get_role() == Atspi.Role.TEXT and "Text" in node.get_interfaces():
                return node
            for i in range(node.get_child_count()):
                found = self._find(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
        except Exception:  # noqa: BLE001 - an element that went away
            return None
        return None

    def ready(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == "mousepad":
                self.node = self._find(app)
        return self.node is not None

    def count(self):
        return self.Atspi.Text.get_character_count(self.node)

    def text(self):
        return self.Atspi.Text.get_text(self.node, 0, self.count())

    def clear(self):
        self.Atspi.EditableText.set_text_contents(self.node, "")
        wait_for("mousepad to be empty", lambda: self.count() == 0, timeout=10, interval=0.01)

    def wait(self, expected, timeout, interval=0.0, done=None, settle=1.5):
        """Polls until mousepad holds `expected`; returns (wall ms of the poll that saw it, the
        text). Gives up when the text has not changed for `settle` s once `done()` is true (the
        sender has finished), or after `timeout` s; then the time is None."""
        length = len(expected)
        deadline = time.monotonic() + timeout
        last_count, last_change = -1, time.monotonic()
        while True:
            start = time.perf_counter()
            count = self.count()
            seen = self.text() if count >= length else None
            self.poll_times.append(time.perf_counter() - start)
            stamp = wall_ms()
            if seen == expected:
                return stamp, seen
            now = time.monotonic()
            if count != last_count:
                last_count, last_change = count, now
            finished = done is None or done()
            if now > deadline or (finished and now - last_change > settle):
                return None, self.text()
            if interval:
                time.sleep(interval)


# ---- the shell ----

def make_bundle(build, root):
    """A copy of the built shell whose page is the benchmark's, with the shared key table."""
    bundle = os.path.join(root, "bundle")
    os.makedirs(bundle)
    shutil.copy2(os.path.join(build, "vantrel"), bundle)
    shutil.copytree(os.path.join(build, "resources"), os.path.join(bundle, "resources"))
    renderer = os.path.join(bundle, "resources", "web", "renderer")
    shutil.rmtree(renderer)
    shutil.copytree(PAGE, renderer)
    shutil.copy2(os.path.join(SOURCE, "web", "renderer", "keytable.json"), renderer)
    return os.path.join(bundle, "vantrel"), renderer


class Shell:
    def __init__(self, desk, binary, renderer):
        self.desk = desk
        self.renderer = renderer
        self.jobs = 0
        self.spawned = wall_ms()
        self.process = desk.spawn("vantrel", [binary], env={"VANTREL_DEBUG": "1"})
        self._seen = 0

    def lines(self, prefix):
        return [line[len(WEB):] for line in self.process.stderr().splitlines()
                if line.startswith(WEB + prefix)]

    def wait_line(self, prefix, count, timeout=20, interval=0.002):
        def enough():
            if not self.process.running():
                raise Failure("the shell ended early\n" + self.process.describe())
            lines = self.lines(prefix)
            return lines if len(lines) >= count else None
        return wait_for(f"{count} page lines {prefix!r}", enough, timeout=timeout,
                        interval=interval)

    def debug_lines(self, text):
        return [line for line in self.process.stderr().splitlines()
                if line.startswith("[gun ") and "] " + text in line]

    def job(self, job):
        path = os.path.join(self.renderer, "job.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(job, f, ensure_ascii=False)
        os.replace(path + ".tmp", path)


# ---- the measurements ----

def measure_hotkeys(shell, keys, desk, samples):
    f6 = keys.keycode("F6")
    results = {}
    for how in ("XTest", "xdotool key"):
        delays = []
        for _ in range(samples):
            before = len(shell.lines("bench hook "))
            if how == "XTest":
                start = wall_ms()
                keys.tap(f6)
            else:
                start = wall_ms()
                desk.run(["xdotool", "key", "F6"])
            hooks = shell.wait_line("bench hook ", before + 1, timeout=5, interval=0.001)
            delays.append(float(hooks[before].split()[2]) - start)
            time.sleep(0.05)
        results[how] = delays
    return results


def fire_and_land(shell, keys, editor, shot, tag, timeout, interval=0.0):
    shell.job({"kind": "fire", "tag": tag, "shot": shot})
    before = len(shell.lines("bench fire "))
    keys.tap(keys.keycode("F5"))
    landed, text = editor.wait(shot["text"], timeout, interval=interval)
    fired = shell.wait_line("bench fire ", before + 1, timeout=5)
    line = [x for x in fired if x.split()[2] == tag]
    return float(line[0].split()[3]), landed, text


def gun_ms(line, near_ms):
    """The wall-clock ms of a debug line "[gun S.mmm] ...", whose seconds are modulo 1000,
    taken as the one nearest `near_ms`."""
    seconds = float(line.split("]", 1)[0].split()[1])
    base = near_ms / 1000.0 - (near_ms / 1000.0) % 1000.0
    full = base + seconds
    if full < near_ms / 1000.0 - 500:
        full += 1000
    return full * 1000.0


def measure_shot_latency(shell, keys, editor, samples):
    """Overheads beyond the prescribed pauses, and the part of each spent until the caret probe
    ended (the debug line "과녁 ...", millisecond resolution)."""
    results, probes = {}, {}
    cases = (("paste", "지연 paste {} ✓", 20.0), ("type, ASCII", "latency type {}", 0.0),
             ("type, Hangul", "지연 type {} ✓", 0.0))
    for how, pattern, prescribed in cases:
        overheads, probe = [], []
        for i in range(samples):
            editor.clear()
            shot = {"text": pattern.format(i), "how": how.split(",")[0], "lead": 0}
            targets = len(shell.debug_lines("과녁 "))
            fired, landed, text = fire_and_land(shell, keys, editor, shot, f"l{time.monotonic_ns()}",
                                                10)
            if landed is None:
                raise Failure(f"the {how} shot did not land: {text!r}")
            overheads.append(landed - fired - prescribed)
            lines = shell.debug_lines("과녁 ")
            if len(lines) > targets:
                probe.append(gun_ms(lines[targets], fired) - fired)
            # Past the paste's own 120 ms pause, so that the next shot is not queued behind it.
            time.sleep(0.2)
        results[how], probes[how] = overheads, probe
    return results, probes


def measure_floors(keys, editor, samples):
    """The same landings without the shell: one key of the keyboard typed through XTest, and
    Control-V pasting what the shell left on the clipboard (mousepad asks the shell for it)."""
    results = {"XTest key (x)": [], "XTest burst of the typed ASCII shot's keys": [],
               "XTest Control-V": []}
    ctrl, v, x = keys.keycode("Control_L"), keys.keycode("v"), keys.keycode("x")
    editor.clear()
    pasted = None
    for i in range(samples):
        editor.clear()
        start = wall_ms()
        keys.tap(x)
        landed, _ = editor.wait("x", 5)
        results["XTest key (x)"].append(landed - start)
        editor.clear()
        text = f"latency type {i}"
        start = wall_ms()
        keys.burst(text)
        landed, _ = editor.wait(text, 5)
        if landed is not None:
            results["XTest burst of the typed ASCII shot's keys"].append(landed - start)
        editor.clear()
        start = wall_ms()
        keys.xt.XTestFakeKeyEvent(keys.dpy, ctrl, 1, 0)
        keys.tap(v)
        keys.xt.XTestFakeKeyEvent(keys.dpy, ctrl, 0, 0)
        keys.x.XFlush(keys.dpy)
        if pasted is None:
            wait_for("the paste", lambda: editor.count() > 0, timeout=5, interval=0.001)
            time.sleep(0.3)
            pasted = editor.text()
            continue
        landed, _ = editor.wait(pasted, 5)
        results["XTest Control-V"].append(landed - start)
        time.sleep(0.05)
    return results


def corpora():
    ascii_chars = [chr(c) for c in range(0x21, 0x7f)] + [" "] * 10
    state = 12345
    ascii_text = []
    for _ in range(1000):
        state = (state * 1103515245 + 12345) % (1 << 31)
        ascii_text.append(ascii_chars[state % len(ascii_chars)])
    # 200 distinct syllables spread over the whole Hangul block.
    hangul = "".join(chr(0xAC00 + (i * 55) % 11172) for i in range(200))
    emoji = " ".join(["👩‍👩‍👧‍👦", "👍🏽", "🧑🏿‍💻", "👨‍❤️‍👨", "🏳️‍🌈", "👋🏻", "🤷🏾‍♀️",
                      "🇰🇷", "👩🏼‍🔬", "😀", "🫶🏿", "👁️‍🗨️"] * 2)
    combining = " ".join(["e\u0301", "n\u0303", "a\u0308\u0301", "s\u0323\u0307",
                          "o\u031b\u0300", "u\u0308\u0304", "c\u0327", "i\u0302\u0323",
                          "A\u030a", "z\u030c", "g\u0306", "y\u0301\u0325"] * 4)
    return [("ASCII", "".join(ascii_text)), ("Hangul", hangul),
            ("emoji ZWJ + skin tones", emoji), ("combining marks", combining)]


class DesktopCpu:
    def __init__(self, desk, editor_pid):
        self.pids = {p.name: p.pid for p in desk.processes if p.name in ("Xvfb", "openbox")}
        self.pids["mousepad"] = editor_pid

    def sample(self):
        return {name: cpu_seconds(pid) for name, pid in self.pids.items()}

    def quiet(self, limit=30.0):
        """Waits until the desktop spends less than 10 ms of CPU in 0.5 s (the previous run's
        aftermath over); returns how long that took."""
        start = time.monotonic()
        while time.monotonic() - start < limit:
            before = sum(self.sample().values())
            time.sleep(0.5)
            if sum(self.sample().values()) - before < 0.01:
                break
        return time.monotonic() - start


def typing_run(tool, text, shell, keys, editor, desk, cpu):
    """One run of `tool` typing `text` into an empty mousepad: seconds, exactness, and the
    desktop's CPU seconds during the run and after it until the desktop is idle."""
    editor.clear()
    cpu.quiet()
    before = cpu.sample()
    if tool == "vantrel":
        fired, landed, seen = fire_and_land(shell, keys, editor, {"text": text, "how": "type"},
                                            f"t{time.monotonic_ns()}", 120, interval=0.002)
        start = fired
    elif tool == "XTest burst":
        start = wall_ms()
        keys.burst(text)
        landed, seen = editor.wait(text, 120, interval=0.002)
    else:
        delay = tool.split()[-1]
        start = wall_ms()
        typer = subprocess.Popen(["xdotool", "type", "--delay", delay, "--", text], env=desk.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            landed, seen = editor.wait(text, 120, interval=0.002,
                                       done=lambda: typer.poll() is not None)
        finally:
            if typer.poll() is None:
                typer.kill()
            typer.wait()
        if landed is None:
            landed = wall_ms()
    at_end = cpu.sample()
    # What the desktop still spends once the text is in (clients re-reading the keymap, window
    # manager pings), up to the moment it is idle again.
    cpu.quiet()
    after = cpu.sample()
    exact = seen == text
    if not exact:
        at = next((i for i, (a, b) in enumerate(zip(seen, text)) if a != b),
                  min(len(seen), len(text)))
        print(f"    {tool}: {len(seen)} of {len(text)} code points, first difference at {at}: "
              f"{seen[max(0, at - 5):at + 10]!r} for {text[max(0, at - 5):at + 10]!r}", flush=True)
    seconds = ((landed if landed is not None else wall_ms()) - start) / 1000.0
    during = sum(at_end.values()) - sum(before.values())
    trailing = sum(after.values()) - sum(at_end.values())
    by_process = {name: after[name] - before[name] for name in before}
    return {"seconds": seconds, "exact": exact, "cpu_during": during, "cpu_after": trailing,
            "cpu_by_process": by_process}


def measure_typing(shell, keys, editor, desk, cpu, runs):
    table = []
    for name, text in corpora():
        tools = ["vantrel", "xdotool --delay 0", "xdotool --delay 12"]
        if name == "Hangul":
            tools.append("xdotool --delay 20")
        if name == "ASCII":
            tools.append("XTest burst")
        for tool in tools:
            count = 1 if tool == "xdotool --delay 12" and name == "ASCII" else runs
            results = [typing_run(tool, text, shell, keys, editor, desk, cpu)
                       for _ in range(count)]
            row = {"corpus": name, "tool": tool, "chars": len(text), "runs": results}
            table.append(row)
            print(f"  {name:24} {tool:20} " + ", ".join(
                f"{len(text) / r['seconds']:.0f} c/s {'exact' if r['exact'] else 'WRONG'} "
                f"cpu {r['cpu_during']:.2f}+{r['cpu_after']:.2f}" for r in results), flush=True)
    return table


def memory(shell):
    web = web_process(shell.process.pid)
    return rss_kib(shell.process.pid), rss_kib(web) if web else None


def burst_shots(shell, keys, editor, count, tag):
    editor.clear()
    texts = ["a", "가", "b", "é"]
    expected = "".join(texts[i % len(texts)] for i in range(count))
    shell.job({"kind": "burst", "tag": tag, "count": count, "texts": texts, "how": "type"})
    start = time.monotonic()
    keys.tap(keys.keycode("F5"))
    landed, seen = editor.wait(expected, 300, interval=0.05)
    if landed is None:
        raise Failure(f"{count} shots did not all land: {len(seen)} characters arrived")
    return time.monotonic() - start


# ---- key posting: the shell's own share, stalls after other programs' typing, keymap changes ----
#
# Each figure is printed with the limit it is held against, the ratio and min/median/max.

def stats(values):
    return f"min {min(values):.2f} / median {statistics.median(values):.2f} / max {max(values):.2f}"


def marks(shell, kind):
    """The monotonic seconds of the shell's debug marks "mark <kind> <seconds>"."""
    found = []
    for line in shell.process.stderr().splitlines():
        if line.startswith("[gun ") and f"] mark {kind} " in line:
            found.append(float(line.rsplit(" ", 1)[1]))
    return found


# The shell's marks of a shot's steps, in order, between "fire" and "chord" or "typed": the fire
# job starts on its queue, the caret probe ends, the typing check ends (typed), the landing
# report (and the clipboard write) is back from the main thread, the pause before the chord ends
# (paste; the prescribed 20 ms are taken off this step), the key poster starts. Beside them the
# probe that the hotkey started ahead ("probing" to "ahead") against the page's decision.
STEPS = {"paste": ("job", "probed", "shown", "slept", "poster"),
         "type": ("job", "probed", "checked", "shown", "poster")}
# Per shot kind, per step: its times in ms, from the last `measure_own_share`.
steps = {}


def measure_own_share(shell, keys, editor, samples):
    """From the fire message arriving on the shell's main thread to the paste chord or the first
    typed key handed to the X server (the shell's own debug marks), minus the prescribed pause
    before the chord (max(lead, 20 ms) with lead 0); and of that, the key poster's part (from
    its start on the chord or text to the keys sent). None for a build without the marks."""
    if not marks(shell, "fire"):
        editor.clear()
        fire_and_land(shell, keys, editor, {"text": "mark?", "how": "paste", "lead": 0},
                      f"m{time.monotonic_ns()}", 10)
        time.sleep(0.3)
        if not marks(shell, "fire"):
            return None
    results = {}
    for how, end, prescribed in (("paste", "chord", 20.0), ("type", "typed", 0.0)):
        shares, posting = [], []
        steps.pop(how, None)
        # Not counted: a first shot with every key the measured ones use, so that the key
        # journal (written when the keys it names grow) already names them.
        editor.clear()
        fire_and_land(shell, keys, editor, {"text": f"share {how} 0123456789", "how": how,
                                            "lead": 0}, f"w{time.monotonic_ns()}", 10)
        time.sleep(0.2)
        for i in range(samples):
            editor.clear()
            fires, ends = len(marks(shell, "fire")), len(marks(shell, end))
            shot = {"text": f"share {how} {i}", "how": how, "lead": 0}
            _, landed, _ = fire_and_land(shell, keys, editor, shot, f"s{time.monotonic_ns()}", 10)
            if landed is None:
                raise Failure(f"the {how} shot did not land")
            wait_for("the marks", lambda: len(marks(shell, "fire")) > fires and
                     len(marks(shell, end)) > ends, timeout=5, interval=0.005)
            sent = marks(shell, end)[ends]
            share = (sent - marks(shell, "fire")[fires]) * 1000 - prescribed
            shares.append(share)
            began = [t for t in marks(shell, "poster") if t <= sent]
            if began:
                posting.append((sent - began[-1]) * 1000)
            fired = marks(shell, "fire")[fires]
            # The probe run ahead when the hotkey reached the shell: how long it took, and how
            # long after its start the page's fire came.
            began = [t for t in marks(shell, "probing") if t <= fired]
            ended = [t for t in marks(shell, "ahead") if began and t >= began[-1]]
            if began and ended and fired - began[-1] < 1.0:
                race = steps.setdefault(how, {})
                race.setdefault("(probe ahead: its start → its end)", []).append(
                    (ended[0] - began[-1]) * 1000)
                race.setdefault("(probe ahead: its start → fire)", []).append(
                    (fired - began[-1]) * 1000)
            previous, at = "fire", fired
            for step in STEPS[how] + (end,):
                times = [t for t in marks(shell, step) if fired <= t <= sent]
                if not times:
                    continue
                spent = (times[0] - at) * 1000 - (prescribed if step == "slept" else 0.0)
                steps.setdefault(how, {}).setdefault(f"{previous} → {step}", []).append(spent)
                previous, at = step, times[0]
            time.sleep(0.2)
        results[how] = shares
        results[f"{how}, key poster only"] = posting
    return results


def probe_ms(shell, keys, editor, tag):
    """A paste shot; the time from its fire to the caret probe's end ("과녁" in the debug log)."""
    targets = len(shell.debug_lines("과녁 "))
    fired, landed, _ = fire_and_land(shell, keys, editor,
                                     {"text": f"probe {tag}", "how": "paste", "lead": 0}, tag, 10)
    lines = wait_for("the probe's line", lambda: (lambda now: now if len(now) > targets else None)(
        shell.debug_lines("과녁 ")), timeout=5)
    return gun_ms(lines[targets], fired) - fired


def measure_probe_after_typing(shell, keys, editor, desk, samples):
    """The caret probe of a paste shot right after `xdotool type` put 200 Hangul syllables into
    mousepad (every character a keymap change of its own), against the same probe without."""
    hangul = "".join(chr(0xAC00 + (i * 55) % 11172) for i in range(200))
    normal, after = [], []
    for i in range(samples):
        editor.clear()
        normal.append(probe_ms(shell, keys, editor, f"pn{i}{time.monotonic_ns()}"))
        time.sleep(0.3)
        editor.clear()
        desk.run(["xdotool", "type", "--delay", "0", "--", hangul], timeout=120)
        editor.clear()
        after.append(probe_ms(shell, keys, editor, f"pa{i}{time.monotonic_ns()}"))
        time.sleep(0.3)
    return normal, after


class Keymap:
    """The keyboard mapping through a connection of this process, for the one-change limit."""

    def __init__(self, keys):
        self.keys = keys
        x = keys.x
        x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_int)]
        x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int)]
        x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        x.XGetModifierMapping.restype = ctypes.POINTER(ctypes.c_int)
        x.XGetModifierMapping.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]

    def rows(self, first, count):
        per = ctypes.c_int()
        syms = self.keys.x.XGetKeyboardMapping(self.keys.dpy, first, count, ctypes.byref(per))
        rows = [[syms[i * per.value + j] for j in range(per.value)] for i in range(count)]
        self.keys.x.XFree(syms)
        return per.value, rows

    def modifier_keycodes(self):
        raw = self.keys.x.XGetModifierMapping(self.keys.dpy)
        per = raw[0]  # max_keypermod, then a pointer to the keycodes
        codes = ctypes.cast(ctypes.c_void_p.from_address(ctypes.addressof(raw.contents) + 8),
                            ctypes.POINTER(ctypes.c_ubyte))
        found = {codes[i] for i in range(8 * per) if codes[i]}
        return found

    def change(self, first, per, rows):
        flat = (ctypes.c_ulong * (per * len(rows)))(*[v for row in rows for v in row])
        self.keys.x.XChangeKeyboardMapping(self.keys.dpy, first, per, flat, len(rows))
        self.keys.x.XSync(self.keys.dpy, 0)


def limit_burst(keys, keymap, text):
    """The limit of typing `text`: all its keysyms put on keycodes in one keymap change (a range
    of keycodes high enough to hold no key of text, modifier keys left as they are), then every
    key event sent at once, Shift held only across second-level keys. Returns a function that
    puts the keycodes back."""
    low, high = ctypes.c_int(), ctypes.c_int()
    keys.x.XDisplayKeycodes(keys.dpy, ctypes.byref(low), ctypes.byref(high))
    wanted = []
    for ch in text:
        keysym = 0x1000000 + ord(ch)
        if keysym not in wanted:
            wanted.append(keysym)
    modifiers = keymap.modifier_keycodes()
    first = 150
    count = high.value - first + 1
    per, saved = keymap.rows(first, count)
    usable = [first + i for i in range(count) if first + i not in modifiers]
    if 2 * len(usable) < len(wanted):
        raise Failure("too few keycodes for the limit's one change")
    place = {keysym: (usable[i % len(usable)], i // len(usable)) for i, keysym in
             enumerate(wanted)}
    rows = []
    for i in range(count):
        code = first + i
        row = [saved[i][0], saved[i][1] if per > 1 else 0] if code in modifiers else [0, 0]
        rows.append(row)
    for keysym, (code, level) in place.items():
        rows[code - first][level] = keysym
    keymap.change(first, 2, rows)
    shifted = False
    for ch in text:
        code, level = place[0x1000000 + ord(ch)]
        if level != shifted:
            keys.xt.XTestFakeKeyEvent(keys.dpy, keys.shift, 1 if level else 0, 0)
            shifted = bool(level)
        keys.xt.XTestFakeKeyEvent(keys.dpy, code, 1, 0)
        keys.xt.XTestFakeKeyEvent(keys.dpy, code, 0, 0)
    if shifted:
        keys.xt.XTestFakeKeyEvent(keys.dpy, keys.shift, 0, 0)
    keys.x.XSync(keys.dpy, 0)
    return lambda: keymap.change(first, per, saved)


def measure_keymap_typing(shell, keys, editor, desk, cpu, runs):
    """200 distinct Hangul syllables, new ones each run (so that the shell's spare keycodes,
    which keep what earlier shots put there, change once per run too): the desktop's CPU from
    the start until it is idle, and the speed, for the shell, the one-change limit and
    `xdotool type`."""
    keymap = Keymap(keys)
    table = {"vantrel": [], "limit": [], "xdotool --delay 0": []}
    for run in range(runs):
        for tool in table:
            text = "".join(chr(0xAC00 + (run * 3000 + i * 13 + len(tool)) % 11172)
                           for i in range(200))
            editor.clear()
            cpu.quiet(limit=120)
            before = cpu.sample()
            restore = None
            if tool == "vantrel":
                start, landed, seen = fire_and_land(shell, keys, editor,
                                                    {"text": text, "how": "type"},
                                                    f"k{time.monotonic_ns()}", 120,
                                                    interval=0.002)
            elif tool == "limit":
                start = wall_ms()
                restore = limit_burst(keys, keymap, text)
                landed, seen = editor.wait(text, 120, interval=0.002)
            else:
                start = wall_ms()
                typer = subprocess.Popen(["xdotool", "type", "--delay", "0", "--", text],
                                         env=desk.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                landed, seen = editor.wait(text, 120, interval=0.002,
                                           done=lambda: typer.poll() is not None)
                typer.wait()
            cpu.quiet(limit=120)
            after = cpu.sample()
            if restore:
                restore()
                cpu.quiet(limit=120)
            table[tool].append({"exact": seen == text,
                                "rate": len(text) / (((landed or wall_ms()) - start) / 1000.0),
                                "cpu": sum(after.values()) - sum(before.values())})
        print("  keymap run " + str(run + 1) + ": " + ", ".join(
            f"{tool} {rows[-1]['rate']:.0f} c/s cpu {rows[-1]['cpu']:.2f} s"
            f"{'' if rows[-1]['exact'] else ' WRONG'}" for tool, rows in table.items()),
            flush=True)
    return table


def keymap_report(r):
    """Rows for the key-posting targets: (measurement, figure, limit, ratio)."""
    rows = []
    for how, values in (r["own_share"] or {}).items():
        if not values:
            continue
        rows.append((f"Own share fire → {'chord' if how.startswith('paste') else 'first typed key'}"
                     f", {how} (ms, N={len(values)})", stats(values), "target 2 ms",
                     f"{statistics.median(values) / 2.0:.2f}"))
    normal, after = r["probe_after_typing"]
    rows.append((f"Caret probe, normal (ms, N={len(normal)})", stats(normal), "", ""))
    rows.append(("Caret probe after `xdotool type` of 200 Hangul (ms)", stats(after),
                 f"2 × normal = {2 * statistics.median(normal):.1f} ms",
                 f"{statistics.median(after) / statistics.median(normal):.2f} (target ≤ 2)"))
    table = r["keymap_typing"]
    limit_cpu = [x["cpu"] for x in table["limit"]]
    limit_rate = [x["rate"] for x in table["limit"]]
    for tool, runs in table.items():
        cpu = [x["cpu"] for x in runs]
        rate = [x["rate"] for x in runs]
        exact = sum(x["exact"] for x in runs)
        rows.append((f"Desktop CPU until idle, 200 Hangul, {tool} (s)", stats(cpu),
                     f"limit {statistics.median(limit_cpu):.2f} s",
                     f"{statistics.median(cpu) / statistics.median(limit_cpu):.2f}"
                     + (" (target ≤ 1.25)" if tool == "vantrel" else "")))
        rows.append((f"Hangul typing, {tool} (chars/s, exact {exact}/{len(runs)})", stats(rate),
                     f"limit {statistics.median(limit_rate):.0f} chars/s",
                     f"{statistics.median(rate) / statistics.median(limit_rate):.2f}"
                     + (" (target ≥ 0.9)" if tool == "vantrel" else "")))
    return rows


def print_keymap_rows(rows):
    print()
    print("Key posting (figure: min / median / max; ratio to the limit)")
    widths = [max(len(row[i]) for row in rows) for i in range(3)]
    for a, b, c, d in rows:
        print(f"{a:<{widths[0]}}  {b:<{widths[1]}}  {c:<{widths[2]}}  {d}")


def keymap_markdown(rows):
    out = ["", "| Key posting | Figure (min / median / max) | Limit | Ratio |", "|---|---|---|---|"]
    out += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    return "\n".join(out) + "\n"


def run_keymap_section(shell, keys, editor, desk, cpu, args):
    results = {"own_share": measure_own_share(shell, keys, editor, args.samples)}
    print("own share: " + ", ".join(f"{k} {stats(v)}" for k, v in
                                    (results["own_share"] or {}).items() if v), flush=True)
    results["probe_after_typing"] = measure_probe_after_typing(shell, keys, editor, desk,
                                                               args.stall_samples)
    results["keymap_typing"] = measure_keymap_typing(shell, keys, editor, desk, cpu, args.runs)
    return keymap_report(results)
# ---- footprint and start-up: targets against their limits ----
#
# Process start to the page's first message, warm (the first start of a run only warms the
# caches and is reported apart), split at the shell's debug line that asks for the page;
# proportional set size (PSS, /proc/PID/smaps_rollup) of the shell
# and its web process after start and after shots; idle CPU of both over a window that begins
# after the first update check. Each figure is printed with its limit and the ratio.

STARTUP_LIMIT_MS = 500.0
PSS_LIMIT_MIB = 150.0
IDLE_LIMIT_PERCENT = 0.1
FIRST_UPDATE_CHECK_S = 20.0


def rollup_kib(pid):
    """Rss, Pss and Private_Dirty of a process in KiB (/proc/PID/smaps_rollup); zeros when it
    is gone. PSS splits each shared page among the processes that map it, so it drops while other
    programs on the machine map the same libraries; private dirty pages depend on no one else."""
    fields = {"Rss": 0, "Pss": 0, "Private_Dirty": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in fields:
                    fields[key] = int(line.split()[1])
    except OSError:
        pass
    return fields


def footprint(shell):
    """{"shell", "web", "network"} -> rollup in MiB."""
    web = web_process(shell.process.pid)
    network = next((pid for pid, name in children(shell.process.pid)
                    if name.startswith("WebKitNetworkP")), None)
    return {name: {k: v / 1024 for k, v in rollup_kib(pid).items()} if pid else
            {"Rss": 0.0, "Pss": 0.0, "Private_Dirty": 0.0}
            for name, pid in (("shell", shell.process.pid), ("web", web), ("network", network))}


def debug_ms(shell, text):
    """Wall-clock ms of the shell's first debug line containing `text` (the log shows seconds
    modulo 1000), or None."""
    lines = shell.debug_lines(text)
    if not lines:
        return None
    seconds = float(lines[0][len("[gun "):].split("]", 1)[0])
    spawned = shell.spawned / 1000.0
    stamp = spawned - spawned % 1000.0 + seconds
    if stamp < spawned - 1.0:
        stamp += 1000.0
    return stamp * 1000.0


def measure_startups(desk, binary, renderer, runs):
    """Start-up times in ms: the first start, the warm starts after it, and of each warm start
    the part until the shell asks for the page (its own) and the rest (the web engine's)."""
    times, own, setup, page = [], [], [], []
    for _ in range(runs + 1):
        shell = Shell(desk, binary, renderer)
        boot = float(shell.wait_line("bench boot ", 1, timeout=60)[0].split()[2])
        times.append(boot - shell.spawned)
        making = debug_ms(shell, "웹 보기 만들기")
        requested = debug_ms(shell, "페이지 요청 ")
        if making is not None and requested is not None and len(times) > 1:
            own.append(making - shell.spawned)
            setup.append(requested - making)
            page.append(boot - requested)
        shell.wait_line("bench hotkeys ready", 1, timeout=30)
        desk.stop(shell.process)
    return times[0], times[1:], own, (setup, page)


def exec_floor_ms(desk, build, runs):
    """Starting a process that links the web engine, in ms: the shell answering --version, which
    it does before opening anything (the dynamic linking of its libraries is most of it)."""
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([os.path.join(build, "vantrel"), "--version"], env=desk.env,
                       stdout=subprocess.DEVNULL, check=True)
        times.append((time.monotonic() - start) * 1000)
    return times


def measure_idle(shell, seconds, window=10.0):
    """CPU of the shell and its web process together, in % of a core: over the whole `seconds`
    and per `window`, after the first update check had its time."""
    # The check logs nothing when it fails (no network); 10 s is ample for it to end either way.
    wait = FIRST_UPDATE_CHECK_S + 10.0 - (wall_ms() - shell.spawned) / 1000.0
    if wait > 0:
        time.sleep(wait)
    web = web_process(shell.process.pid)
    pids = [shell.process.pid] + ([web] if web else [])
    total = lambda: sum(cpu_seconds(pid) for pid in pids)  # noqa: E731
    start_cpu, start = total(), time.monotonic()
    windows = []
    while time.monotonic() - start < seconds - 1e-3:
        cpu, at = total(), time.monotonic()
        time.sleep(min(window, seconds - (at - start)))
        windows.append(100 * (total() - cpu) / (time.monotonic() - at))
    spent = time.monotonic() - start
    return 100 * (total() - start_cpu) / spent, windows


def limit_rows(f):
    """Rows of (target, figure, limit and ratio) for the footprint and start-up results `f`."""
    def spread(values, unit, digits):
        return (f"min {min(values):.{digits}f} / median {statistics.median(values):.{digits}f} / "
                f"max {max(values):.{digits}f} {unit}")
    rows = []
    warm = f["startup_warm"]
    rows.append((f"Start-up, process start to the page's first message, warm (N={len(warm)})",
                 spread(warm, "ms", 0),
                 f"limit {STARTUP_LIMIT_MS:.0f} ms, ratio {statistics.median(warm) / STARTUP_LIMIT_MS:.2f}"
                 f" (first start of the run {f['startup_first']:.0f} ms)"))
    own, (setup, page), exec_ms = f["startup_own"], f["startup_engine"], f["startup_exec"]
    if own:
        rows.append(("  1. the shell, process start to making the web view", spread(own, "ms", 0),
                     f"of which starting a process that links the engine (--version) "
                     f"{statistics.median(exec_ms):.0f} ms median"))
        rows.append(("  2. the web engine setting itself up in the shell (software GL)",
                     spread(setup, "ms", 0), "web context and web view, to asking for the page"))
        rows.append(("  3. the web engine's processes and the page, to its first message",
                     spread(page, "ms", 0), ""))
        floor = [statistics.median(exec_ms) + a + b for a, b in zip(setup, page)]
        rows.append(("  floor: starting a process linking the engine + 2 + 3", spread(floor, "ms", 0),
                     f"ratio to the limit {statistics.median(floor) / STARTUP_LIMIT_MS:.2f}"))
    for label, samples in f["pss"]:
        def of(kind, *names):
            return [sum(sample[name][kind] for name in names) for sample in samples]
        totals = of("Pss", "shell", "web")
        rows.append((f"PSS shell + web process {label} (N={len(samples)})",
                     spread(totals, "MiB", 1),
                     f"limit {PSS_LIMIT_MIB:.0f} MiB, ratio {statistics.median(totals) / PSS_LIMIT_MIB:.2f}"
                     f"; shell {statistics.median(of('Pss', 'shell')):.1f}, web "
                     f"{statistics.median(of('Pss', 'web')):.1f}, network process "
                     f"{statistics.median(of('Pss', 'network')):.1f} MiB apart"))
        rows.append((f"  the same, private dirty (no sharing) and RSS",
                     spread(of("Private_Dirty", "shell", "web"), "MiB", 1),
                     f"RSS median {statistics.median(of('Rss', 'shell', 'web')):.1f} MiB"))
    overall, windows = f["idle"]
    rows.append((f"Idle CPU shell + web process over {f['idle_seconds']:.0f} s after the first "
                 "update check", f"{overall:.3f} % of a core; per 10 s " + spread(windows, "%", 3),
                 f"limit {IDLE_LIMIT_PERCENT} %, ratio {overall / IDLE_LIMIT_PERCENT:.2f}"))
    return rows


def measure_footprint(desk, binary, renderer, keys, editor, args):
    """The footprint and start-up figures of one run (see limit_rows)."""
    f = {"idle_seconds": args.idle_seconds, "pss": []}
    (f["startup_first"], f["startup_warm"], f["startup_own"],
     f["startup_engine"]) = measure_startups(desk, binary, renderer, args.startups)
    print(f"start-up: first {f['startup_first']:.0f} ms, warm "
          f"{', '.join(f'{t:.0f}' for t in f['startup_warm'])} ms", flush=True)
    f["startup_exec"] = exec_floor_ms(desk, args.build, args.startups)
    after_start = []
    for _ in range(3):
        shell = Shell(desk, binary, renderer)
        shell.wait_line("bench hotkeys ready", 1, timeout=60)
        time.sleep(3.0)
        after_start.append(footprint(shell))
        desk.stop(shell.process)
    f["pss"].append(("after start", after_start))
    shell = Shell(desk, binary, renderer)
    shell.wait_line("bench hotkeys ready", 1, timeout=60)
    f["idle"] = measure_idle(shell, args.idle_seconds)
    print(f"idle: {f['idle'][0]:.3f} % of a core", flush=True)
    if keys is not None:
        def hooked():
            keys.tap(keys.keycode("F6"))
            time.sleep(0.2)
            return shell.lines("bench hook ")
        wait_for("the key tap to report F6", hooked, timeout=30, interval=0.3)
        samples = []
        for round_ in range(3):
            burst_shots(shell, keys, editor, args.shots, f"f{round_}")
            time.sleep(2.0)
            samples.append(footprint(shell))
        f["pss"].append((f"after {args.shots} shots, thrice", samples))
    desk.stop(shell.process)
    return f


def run_footprint(args):
    """The footprint and start-up targets on a desktop of their own; their rows, or None."""
    with Desktop(accessibility=True) as desk:
        try:
            mousepad = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                                  env={"GSETTINGS_BACKEND": "memory"})
            editor = Editor(desk.env)
            wait_for("mousepad through AT-SPI", editor.ready, timeout=30, interval=0.2)
            window = wait_for("mousepad's window", lambda: desk.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(mousepad.pid)],
                check=False).split())[0]
            desk.run(["xdotool", "windowactivate", "--sync", window])
            binary, renderer = make_bundle(args.build, desk.root)
            keys = XKeys(desk.display)
            figures = measure_footprint(desk, binary, renderer, keys, editor, args)
            keys.close()
        except Failure as failure:
            print(f"FAIL: {failure}")
            print(desk.describe())
            return None
    return limit_rows(figures)
# ---- the caret probe, and the shell's CPU while another tool types ----
#
# Keys typed by someone else reach the shell's key tap and, through any AT-SPI event the
# application in front sends, its accessibility client. The caret probe is timed by the
# vantrel_caret_probe tool against mousepad. Self-contained: two functions, each called once from
# main.

FOREIGN_TEXT = "the quick brown fox jumps over the lazy dog "


def measure_foreign_typing(shell, desk, window, count=1000, settle=3.0):
    """CPU seconds the shell spends per 1000 keys that `xdotool type` types into `window`."""
    desk.run(["xdotool", "windowactivate", "--sync", window])
    text = (FOREIGN_TEXT * (count // len(FOREIGN_TEXT) + 1))[:count]
    time.sleep(settle)  # past any shot's work
    before = cpu_seconds(shell.process.pid)
    start = time.monotonic()
    desk.run(["xdotool", "type", "--delay", "4", text], timeout=120)
    time.sleep(1.0)  # what the keys still make arrive
    spent = cpu_seconds(shell.process.pid) - before
    per_1000 = spent * 1000.0 / count
    print(f"shell CPU while xdotool typed {count} keys into mousepad: {spent:.3f} s "
          f"({per_1000:.3f} s per 1000 keys, {time.monotonic() - start:.1f} s)", flush=True)
    return per_1000


def measure_foreign_typing_runs(shell, desk, window, editor, runs):
    """`measure_foreign_typing` `runs` times (mousepad emptied before each); the figures."""
    figures = []
    for _ in range(runs):
        editor.clear()
        figures.append(measure_foreign_typing(shell, desk, window))
    return figures


def measure_caret_probe(desk, build, window):
    """The caret probe's time against mousepad: back to back, and readied 3 ms ahead after 2 s
    idle (as a hotkey readies it); the tool's own lines."""
    tool = os.path.join(build, "vantrel_caret_probe")
    if not os.access(tool, os.X_OK):
        print(f"no {tool}: caret probe not timed", flush=True)
        return []
    desk.run(["xdotool", "windowactivate", "--sync", window])
    lines = []
    for args in (["50", "50"], ["5", "2000"], ["5", "2000", "3"]):
        out = desk.run([tool, *args], check=False, timeout=120)
        lines += [line for line in out.splitlines() if line.startswith(("caret", "readied"))]
    for line in lines:
        print(line, flush=True)
    return lines


# ---- report ----

def fmt_ms(values):
    return f"{statistics.median(values):.2f} ms (p90 {percentile(values, 0.9):.2f})"


def tax_stats(values):
    return (f"min {min(values):.3f} / median {statistics.median(values):.3f} / "
            f"max {max(values):.3f} s")


def report(r):
    rows = []
    add = rows.append
    add(("Start-up to the page's first message", f"{r['startup_ms']:.0f} ms", ""))
    for how, values in r["hotkeys"].items():
        add((f"Hotkey to page hook ({how}, N={len(values)})", fmt_ms(values),
             "target < 10 ms median" if how == "XTest" else "includes starting xdotool"))
    for how, values in r["latency"].items():
        add((f"Shot overhead, {how} (N={len(values)})", fmt_ms(values), "target < 2 ms median"))
    for how, values in r["probe"].items():
        if values:
            add((f"  of which fire to caret probe done, {how}", fmt_ms(values),
                 "debug log, 1 ms resolution"))
    for how, values in r["floors"].items():
        if values:
            add((f"Without the shell: {how} to the text in mousepad", fmt_ms(values),
                 "the floor of the landing"))
    add(("AT-SPI poll (one read of mousepad's text)",
         f"{r['poll_ms']:.3f} ms median", "resolution of the landing times"))
    by = {(row["corpus"], row["tool"]): row for row in r["typing"]}
    for row in r["typing"]:
        rates = [row["chars"] / x["seconds"] for x in row["runs"]]
        exact = sum(x["exact"] for x in row["runs"])
        rate = statistics.median(rates)
        mine = by.get((row["corpus"], "vantrel"))
        ratio = ""
        if mine is not None and row["tool"] != "vantrel":
            ratio = f"Vantrel ×{statistics.median(mine['chars'] / x['seconds'] for x in mine['runs']) / rate:.2f}"
        add((f"Typing {row['corpus']} ({row['chars']} code points), {row['tool']}",
             f"{rate:.0f} chars/s, exact {exact}/{len(row['runs'])}", ratio))
    for row in r["typing"]:
        if row["corpus"] != "Hangul":
            continue
        during = statistics.median(x["cpu_during"] for x in row["runs"])
        after = statistics.median(x["cpu_after"] for x in row["runs"])
        parts = {}
        for x in row["runs"]:
            for name, value in x["cpu_by_process"].items():
                parts.setdefault(name, []).append(value)
        detail = ", ".join(f"{name} {statistics.median(v):.2f}" for name, v in parts.items())
        add((f"Desktop CPU, 200 Hangul, {row['tool']}", f"{during:.2f} s + {after:.2f} s after",
             detail))
    idle = r["idle"]
    add((f"Idle CPU over {idle['seconds']:.0f} s, shell",
         f"{100 * idle['shell'] / idle['seconds']:.3f} % of a core", "target < 0.2 %"))
    add((f"Idle CPU over {idle['seconds']:.0f} s, web process",
         f"{100 * idle['web'] / idle['seconds']:.3f} % of a core", ""))
    for line in r.get("caret_probe", []):
        add(("Caret probe against mousepad (vantrel_caret_probe)", line.split(": ", 1)[-1],
             line.split(":", 1)[0]))
    if r.get("foreign_typing"):
        add((f"Shell CPU per 1000 keys typed by xdotool into mousepad "
             f"(N={len(r['foreign_typing'])})", tax_stats(r["foreign_typing"]),
             "target <= 0.02 s"))
    for label, (shell_kib, web_kib) in r["memory"]:
        add((f"VmRSS {label}", f"shell {shell_kib / 1024:.1f} MiB, web {web_kib / 1024:.1f} MiB",
             ""))
    for label, seconds in r["bursts"]:
        add((label, f"{seconds:.1f} s", ""))
    return rows


def print_table(rows):
    width = max(len(a) for a, _, _ in rows)
    vwidth = max(len(b) for _, b, _ in rows)
    for a, b, c in rows:
        print(f"{a:<{width}}  {b:<{vwidth}}  {c}")


def markdown(rows, machine):
    out = [f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {machine}.", "",
           "| Measurement | Figure | Note |", "|---|---|---|"]
    out += [f"| {a} | {b} | {c} |" for a, b, c in rows]
    return "\n".join(out) + "\n"


def machine():
    cpus = os.cpu_count()
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "")
    except OSError:
        pass
    load = os.getloadavg()[0]
    return f"{model or platform.processor()}, {cpus} cores, load average {load:.1f}"


def ready(build, tools):
    """True when `build` holds the shell and the desktop `tools` are installed; says what is
    missing otherwise."""
    binary = os.path.join(build, "vantrel")
    if not os.access(binary, os.X_OK):
        print(f"no executable at {binary}", file=sys.stderr)
        return False
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print(f"missing desktop tools: {', '.join(missing)}", file=sys.stderr)
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--markdown", help="also write the table as markdown to this file")
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--samples", type=int, default=30, help="hotkey and latency samples")
    parser.add_argument("--runs", type=int, default=3, help="typing runs per corpus and tool")
    parser.add_argument("--shots", type=int, default=1000, help="shots per memory round")
    parser.add_argument("--stall-samples", type=int, default=5,
                        help="probes after another program typed 200 Hangul")
    parser.add_argument("--only", choices=("keymap", "share", "tax"),
                        help="run only this section (start-up is measured all the same): the "
                        "key posting targets, the shell's own share of a shot alone, or the "
                        "shell's CPU while another tool types (--runs times)")
    parser.add_argument("--startups", type=int, default=5, help="warm start-ups measured")
    parser.add_argument("--footprint-only", action="store_true",
                        help="measure only the footprint and start-up targets")
    parser.add_argument("--rows-json", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not ready(args.build, TOOLS):
        return 1
    if args.footprint_only:
        rows = run_footprint(args)
        if rows is None:
            return 1
        if args.rows_json:
            with open(args.rows_json, "w", encoding="utf-8") as f:
                json.dump(rows, f)
        print()
        print_table(rows)
        return 0

    results = {}
    with Desktop(accessibility=True) as desk:
        try:
            mousepad = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                                  env={"GSETTINGS_BACKEND": "memory"})
            editor = Editor(desk.env)
            wait_for("mousepad through AT-SPI", editor.ready, timeout=30, interval=0.2)
            window = wait_for("mousepad's window", lambda: desk.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(mousepad.pid)],
                check=False).split())[0]
            binary_copy, renderer = make_bundle(args.build, desk.root)
            shell = Shell(desk, binary_copy, renderer)
            boot = shell.wait_line("bench boot ", 1, timeout=60)
            results["startup_ms"] = float(boot[0].split()[2]) - shell.spawned
            shell.wait_line("bench hotkeys ready", 1, timeout=30)
            keys = XKeys(desk.display)
            desk.run(["xdotool", "windowactivate", "--sync", window])
            wait_for("mousepad to be the active window",
                     lambda: desk.run(["xdotool", "getactivewindow"]).strip() == window)

            # The tap is running once a press reaches the page's hook.
            def hooked():
                keys.tap(keys.keycode("F6"))
                time.sleep(0.2)
                return shell.lines("bench hook ")
            wait_for("the key tap to report F6", hooked, timeout=30, interval=0.3)
            print(f"start-up: {results['startup_ms']:.0f} ms", flush=True)
            if args.only == "share":
                share = measure_own_share(shell, keys, editor, args.samples) or {}
                keys.close()
                print()
                for how, values in share.items():
                    if values:
                        print(f"own share, {how} (ms, N={len(values)}): {stats(values)}")
                    for step, times in steps.get(how, {}).items():
                        print(f"    {step}: {stats(times)}")
                return 0
            if args.only == "tax":
                figures = measure_foreign_typing_runs(shell, desk, window, editor, args.runs)
                keys.close()
                print()
                print(f"shell CPU per 1000 keys typed by xdotool (N={len(figures)}): "
                      f"{tax_stats(figures)} (target <= 0.02 s)")
                return 0
            if args.only == "keymap":
                cpu = DesktopCpu(desk, mousepad.pid)
                rows = run_keymap_section(shell, keys, editor, desk, cpu, args)
                keys.close()
                print_keymap_rows(rows)
                if args.markdown:
                    with open(args.markdown, "w", encoding="utf-8") as f:
                        f.write(keymap_markdown(rows))
                return 0
            time.sleep(2.0)
            results["memory"] = [("after start-up", memory(shell))]

            web = web_process(shell.process.pid)
            shell_cpu, web_cpu = cpu_seconds(shell.process.pid), cpu_seconds(web)
            start = time.monotonic()
            time.sleep(args.idle_seconds)
            seconds = time.monotonic() - start
            results["idle"] = {"seconds": seconds,
                               "shell": cpu_seconds(shell.process.pid) - shell_cpu,
                               "web": cpu_seconds(web) - web_cpu}
            print(f"idle: {results['idle']}", flush=True)

            results["hotkeys"] = measure_hotkeys(shell, keys, desk, args.samples)
            print("hotkeys: " + ", ".join(f"{k} {fmt_ms(v)}"
                                          for k, v in results["hotkeys"].items()), flush=True)
            results["latency"], results["probe"] = measure_shot_latency(shell, keys, editor,
                                                                        args.samples)
            results["floors"] = measure_floors(keys, editor, args.samples)
            print("latency: " + ", ".join(f"{k} {fmt_ms(v)}"
                                          for k, v in results["latency"].items()), flush=True)
            results["poll_ms"] = statistics.median(editor.poll_times) * 1000

            cpu = DesktopCpu(desk, mousepad.pid)
            results["typing"] = measure_typing(shell, keys, editor, desk, cpu, args.runs)
            keymap_rows = run_keymap_section(shell, keys, editor, desk, cpu, args)
            results["foreign_typing"] = measure_foreign_typing_runs(shell, desk, window, editor,
                                                                    args.runs)
            results["caret_probe"] = measure_caret_probe(desk, args.build, window)

            results["bursts"] = []
            for round_ in (1, 2):
                seconds = burst_shots(shell, keys, editor, args.shots, f"b{round_}")
                time.sleep(2.0)
                label = f"after {round_ * args.shots} shots"
                results["memory"].append((label, memory(shell)))
                results["bursts"].append((f"{args.shots} typed shots (round {round_}), "
                                          "fire to all landed", seconds))
                print(f"{label}: {results['memory'][-1]}", flush=True)
            keys.close()
        except Failure as failure:
            print(f"FAIL: {failure}")
            print(desk.describe())
            return 1

    rows = report(results)
    # In a process of its own: this process's AT-SPI connection belongs to the first desktop.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [sys.executable, os.path.abspath(__file__), "--footprint-only", "--rows-json",
                   out.name, "--build", args.build, "--idle-seconds", str(args.idle_seconds),
                   "--shots", str(args.shots), "--startups", str(args.startups)]
        if subprocess.run(command).returncode != 0:
            return 1
        rows += [tuple(row) for row in json.load(out)]
    print()
    print_table(rows)
    print_keymap_rows(keymap_rows)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write(markdown(rows, machine()) + keymap_markdown(keymap_rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
