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
  desktop (Xvfb, openbox, mousepad) spends during each run and in the 2 s after it;
- resident memory again after --shots small typed shots, twice.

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
    desktop's CPU seconds during the run and in the 2 s after it."""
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
    time.sleep(2.0)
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


# ---- the caret probe, and the shell's CPU while another tool types ----
#
# Keys typed by someone else reach the shell's key tap and, through any AT-SPI event the
# application in front sends, its accessibility client. The caret probe is timed by the
# vantrel_caret_probe tool against mousepad. Self-contained: two functions, each called once from
# main.

FOREIGN_TEXT = "the quick brown fox jumps over the lazy dog "


def measure_foreign_typing(shell, desk, window, count=1000):
    """CPU seconds the shell spends per 1000 keys that `xdotool type` types into `window`."""
    desk.run(["xdotool", "windowactivate", "--sync", window])
    text = (FOREIGN_TEXT * (count // len(FOREIGN_TEXT) + 1))[:count]
    time.sleep(3.0)  # past any shot's work
    before = cpu_seconds(shell.process.pid)
    start = time.monotonic()
    desk.run(["xdotool", "type", "--delay", "4", text], timeout=120)
    time.sleep(1.0)  # what the keys still make arrive
    spent = cpu_seconds(shell.process.pid) - before
    per_1000 = spent * 1000.0 / count
    print(f"shell CPU while xdotool typed {count} keys into mousepad: {spent:.3f} s "
          f"({per_1000:.3f} s per 1000 keys, {time.monotonic() - start:.1f} s)", flush=True)
    return per_1000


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
    if "foreign_typing" in r:
        add(("Shell CPU per 1000 keys typed by xdotool into mousepad",
             f"{r['foreign_typing']:.3f} s", "target <= 0.02 s"))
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
    args = parser.parse_args()
    if not ready(args.build, TOOLS):
        return 1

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
            results["foreign_typing"] = measure_foreign_typing(shell, desk, window)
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
    print()
    print_table(rows)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write(markdown(rows, machine()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
