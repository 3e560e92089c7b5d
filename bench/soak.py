#!/usr/bin/python3
"""Soak run of the shell on a private X11 desktop with a compositing manager.

Starts Xvfb, a session bus with the accessibility bus, openbox and xcompmgr (tests/e2e/desktop.py),
mousepad as the application in front, and the built shell from a copy of its bundle whose page is
bench/pages/soak. Then, until --minutes have passed or --shots shots were fired, it mixes:

- shots fired by real hotkeys (XTest key presses from this process: F5, the trigger, or F9, snipe
  slot 1), pasted and typed, ASCII, Hangul, emoji and multi-line texts, some with Tab or Return
  after; each must land exactly in mousepad, read through AT-SPI, which is emptied before the
  next one;
- copies made by another client (xclip) that the page must receive exactly through its copy hook,
  and nothing else (the shell's own pastes are never reported);
- the "next gun" and "next magazine" hotkeys (F6, F7), which the page must see;
- the panel opened with its hotkey (F8), the pointer moved into it and out again, and closed by
  the hotkey or by the page (Shift+F8 makes the page call closePanel).

Every --sample-seconds it records the resident memory and CPU time of the shell and of its web
process, and notices when the web process is replaced (a new pid) or missing. At the end it
checks that no key is left down (XQueryKeymap), that Caps Lock is off and that the keyboard
mapping is the one the desktop started with, once while the shell still runs and once after it
was stopped. It prints the figures and, with --markdown FILE, writes them as a Markdown section.

It exits 0 only when every shot landed exactly, every copy arrived and nothing else was reported
as copied, every hook was seen, neither the shell nor its web process grew more than
--max-growth-mib after the first --warmup-shots shots (the median of the last quarter of the
samples after the warm-up against that of the first quarter; the fitted slope is printed, and
judged too with --max-slope-kib), no key was left down, Caps Lock is off and the keyboard mapping
is the one of the start once the shell has stopped; with --fail-on-restart, also only when the web
process was never replaced. Memory is not judged when the run ended before the warm-up did.
Every process it starts is stopped by pid, on failure and on Ctrl+C too.

Usage: bench/soak.py --build BUILD [--minutes 60] [--shots 100000] [--markdown FILE]
"""

import argparse
import ctypes
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from desktop import Desktop, Failure, wait_for  # noqa: E402
from e2e_bench import (Editor, XKeys, cpu_seconds, machine, percentile, proc_stat,  # noqa: E402
                       ready, rss_kib)

PAGE = os.path.join(HERE, "pages", "soak")
TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "xdotool", "xclip", "mousepad")
PREFIX = "[web] soak "

# The texts of shots and copies, {n} being the running number; each kind is checked exactly.
SHOT_TEXTS = [
    ("ASCII", "soak {n}: the quick brown fox <jumps> & \"quotes\" 'q' `~|\\ 0123"),
    ("Hangul", "한글 {n} 샷: 안녕하세요, 다람쥐 헌 쳇바퀴에 타고파"),
    ("emoji", "👍🏽 {n} 🇰🇷 👩‍👩‍👧‍👦 🧑🏿‍💻 ✓ é"),
    ("multi-line", "line {n}\n둘째 줄 👋\nthird\tcolumn"),
]
COPY_TEXTS = [
    "copied {n} plain ASCII",
    "복사 {n} 한글 텍스트",
    "📋 {n} 👍🏽 e\u0301",
    "copy {n}\n두 줄\n",
]


def wall_ms():
    return time.time() * 1000.0


# ---- processes ----

def process_table():
    """pid -> (name, parent pid, start time in clock ticks) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, fields = proc_stat(int(entry))
        except (OSError, IndexError, ValueError):
            continue
        table[int(entry)] = (name, int(fields[1]), int(fields[19]))
    return table


def descendants(root):
    """(pid, name, start time) of every process below `root`."""
    table = process_table()
    below = {}
    for pid, (_, parent, _) in table.items():
        below.setdefault(parent, []).append(pid)
    found, todo = [], list(below.get(root, []))
    while todo:
        pid = todo.pop()
        name, _, start = table[pid]
        found.append((pid, name, start))
        todo.extend(below.get(pid, []))
    return found


def fds_threads(pid):
    """Open file descriptors and threads of a process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    return fds, threads


def start_time(pid):
    try:
        return int(proc_stat(pid)[1][19])
    except (OSError, IndexError, ValueError):
        return None


# ---- the keyboard as the X server holds it ----

IO_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


class XState:
    """Reads the keyboard's state on a connection of this process: keys down, Caps Lock, the
    keyboard mapping."""

    LOCK_MASK = 1 << 1

    def __init__(self, keys):
        self.x = keys.x
        self.dpy = keys.dpy
        x = self.x
        x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        u, i, ul = ctypes.c_uint, ctypes.c_int, ctypes.c_ulong
        x.XQueryPointer.argtypes = [ctypes.c_void_p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                                    ctypes.POINTER(i), ctypes.POINTER(i), ctypes.POINTER(i),
                                    ctypes.POINTER(i), ctypes.POINTER(u)]
        x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(i), ctypes.POINTER(i)]
        x.XGetKeyboardMapping.restype = ctypes.POINTER(ul)
        x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, i, ctypes.POINTER(i)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XKeysymToString.restype = ctypes.c_char_p
        x.XKeysymToString.argtypes = [ul]
        x.XWarpPointer.argtypes = [ctypes.c_void_p, ul, ul, i, i, u, u, i, i]

    def keys_down(self):
        """(keycode, keysym name) of every key the server holds down."""
        bits = (ctypes.c_char * 32)()
        self.x.XQueryKeymap(self.dpy, bits)
        down = []
        for byte, value in enumerate(bits.raw):
            for bit in range(8):
                if value & (1 << bit):
                    code = byte * 8 + bit
                    name = self.x.XKeysymToString(self.x.XKeycodeToKeysym(self.dpy, code, 0))
                    down.append((code, name.decode() if name else "?"))
        return down

    def caps_lock(self):
        ul, i = ctypes.c_ulong, ctypes.c_int
        root, child = ul(), ul()
        rx, ry, wx, wy = i(), i(), i(), i()
        mask = ctypes.c_uint()
        self.x.XQueryPointer(self.dpy, self.x.XDefaultRootWindow(self.dpy), ctypes.byref(root),
                             ctypes.byref(child), ctypes.byref(rx), ctypes.byref(ry),
                             ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return bool(mask.value & self.LOCK_MASK)

    def mapping(self):
        """The whole keyboard mapping: keycode -> tuple of keysyms."""
        low, high = ctypes.c_int(), ctypes.c_int()
        self.x.XDisplayKeycodes(self.dpy, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per = ctypes.c_int()
        syms = self.x.XGetKeyboardMapping(self.dpy, low.value, count, ctypes.byref(per))
        try:
            return {low.value + k: tuple(syms[k * per.value + j] for j in range(per.value))
                    for k in range(count)}
        finally:
            self.x.XFree(syms)

    def pointer_to(self, x, y):
        self.x.XWarpPointer(self.dpy, 0, self.x.XDefaultRootWindow(self.dpy), 0, 0, 0, 0, x, y)
        self.x.XFlush(self.dpy)


def keyboard_report(state, start_mapping):
    down = state.keys_down()
    changed = sorted(code for code, syms in state.mapping().items()
                     if start_mapping.get(code) != syms)
    return {"down": down, "caps": state.caps_lock(), "remapped": changed}


# ---- the shell's log ----

class Log:
    """The page's "soak ..." lines of the shell's standard error, read as they are appended."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.events = []  # (kind, rest of the line)
        self.other = []  # the last other "[web] " lines: the page's errors
        self.other_count = 0
        self.last = {}  # kind -> index of its newest event
        self.kinds = {}  # kind -> number of events

    def pump(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if line.startswith(PREFIX):
                kind, _, rest = line[len(PREFIX):].partition(" ")
                self.last[kind] = len(self.events)
                self.kinds[kind] = self.kinds.get(kind, 0) + 1
                self.events.append((kind, rest))
            elif line.startswith("[web] "):
                self.other_count += 1
                self.other = (self.other + [line])[-20:]

    def mark(self):
        self.pump()
        return len(self.events)

    def find(self, after, kind, predicate=None):
        for index in range(after, len(self.events)):
            k, rest = self.events[index]
            if k == kind and (predicate is None or predicate(rest)):
                return index, rest
        return None

    def wait(self, after, kind, timeout, predicate=None, alive=None):
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            found = self.find(after, kind, predicate)
            if found is not None:
                return found
            if time.monotonic() > deadline or (alive is not None and not alive()):
                return None
            time.sleep(0.003)

    def count(self, kind):
        return self.kinds.get(kind, 0)


# ---- the run ----

class Soak:
    def __init__(self, args, desk):
        self.args = args
        self.desk = desk
        self.rng = random.Random(args.seed)
        self.n = 0
        self.counts = {}
        self.failures = []  # (what, detail), the first ones kept in full
        self.failure_count = 0
        self.latency = {}  # shot kind -> [ms from hotkey to landed]
        self.hook_ms = []
        self.split = {"hotkey to the page's fire": [], "fire to the text in mousepad": []}
        self.shots = 0
        self.samples = []
        self.web_pids = None
        self.web_changes = []
        self.web_missing = 0
        self.web_gone_since = None
        self.seen_children = {}
        self.copiers = []
        self.focus_lost = 0
        self.interrupted = False
        self.outlived = []

    # ---- set-up ----

    def start(self):
        desk = self.desk
        self.mousepad = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                                   env={"GSETTINGS_BACKEND": "memory"})
        self.editor = Editor(desk.env)
        wait_for("mousepad through AT-SPI", self.editor.ready, timeout=30, interval=0.2)
        self.window = wait_for("mousepad's window", lambda: desk.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.mousepad.pid)],
            check=False).split())[0]
        self.keys = XKeys(desk.display)
        self.xstate = XState(self.keys)
        # Xlib ends the process when the X server goes away; stop the desktop first.
        self.io_handler = IO_ERROR_HANDLER(self.lost_display)
        self.keys.x.XSetIOErrorHandler.restype = ctypes.c_void_p
        self.keys.x.XSetIOErrorHandler.argtypes = [IO_ERROR_HANDLER]
        self.keys.x.XSetIOErrorHandler(self.io_handler)
        self.start_mapping = self.xstate.mapping()

        bundle = os.path.join(desk.root, "bundle")
        os.makedirs(bundle)
        shutil.copy2(os.path.join(self.args.build, "vantrel"), bundle)
        shutil.copytree(os.path.join(self.args.build, "resources"),
                        os.path.join(bundle, "resources"))
        self.renderer = os.path.join(bundle, "resources", "web", "renderer")
        shutil.rmtree(self.renderer)
        shutil.copytree(PAGE, self.renderer)
        # The shell reads its table of keys from the renderer's directory.
        shutil.copy2(os.path.join(SOURCE, "web", "renderer", "keytable.json"), self.renderer)
        env = {"VANTREL_DEBUG": "1"} if self.args.debug else {}
        self.started = time.monotonic()
        self.shell = desk.spawn("vantrel", [os.path.join(bundle, "vantrel")], env=env)
        self.log = Log(self.shell.stderr_path)
        if self.log.wait(0, "ready", 60, alive=self.shell.running) is None:
            raise Failure("the page did not start\n" + self.shell.describe())
        self.startup_s = time.monotonic() - self.started
        self.activate()
        # The tap runs once a press reaches the page's hook.
        mark = self.log.mark()

        def hooked():
            self.keys.tap(self.keys.keycode("F6"))
            return self.log.wait(mark, "hook", 0.3) is not None
        wait_for("the key tap to report F6", hooked, timeout=30, interval=0.1)
        time.sleep(2.0)
        self.sample("after start-up")

    def lost_display(self, _dpy):
        print("FAIL: lost the connection to the X server", flush=True)
        try:
            self.close()
            self.desk.close()
            stop_leftovers(self.seen_children)
        finally:
            os._exit(1)
        return 0

    def activate(self):
        self.desk.run(["xdotool", "windowactivate", "--sync", self.window], check=False)
        wait_for("mousepad to be the active window",
                 lambda: self.desk.run(["xdotool", "getactivewindow"], check=False).strip()
                 == self.window, timeout=10)

    def alive(self):
        return self.shell.running()

    # ---- bookkeeping ----

    def count(self, what, by=1):
        self.counts[what] = self.counts.get(what, 0) + by

    def fail(self, what, detail):
        self.failure_count += 1
        self.count(f"failed: {what}")
        if len(self.failures) < 20:
            self.failures.append((what, detail))
        print(f"  FAILED {what}: {detail}", flush=True)

    def web_processes(self):
        pids = []
        for pid, name, start in descendants(self.shell.pid):
            self.seen_children[(pid, start)] = name
            if name.startswith("WebKitWebProces"):
                pids.append(pid)
        return sorted(pids)

    def check_web(self):
        pids = self.web_processes()
        if pids:
            self.web_gone_since = None
        elif self.web_gone_since is None:
            self.web_gone_since = time.monotonic()
        if not pids:
            self.web_missing += 1
        elif self.web_pids is not None and pids != self.web_pids:
            self.web_changes.append((time.monotonic() - self.started, self.shots,
                                     self.web_pids, pids))
            print(f"  web process changed after {self.shots} shots: {self.web_pids} -> {pids}",
                  flush=True)
        if pids:
            self.web_pids = pids
        return pids

    def sample(self, label=None):
        pids = self.check_web()
        if not self.alive():
            return
        try:
            shell_rss, shell_cpu = rss_kib(self.shell.pid), cpu_seconds(self.shell.pid)
            web_rss = sum(rss_kib(pid) for pid in pids)
            web_cpu = sum(cpu_seconds(pid) for pid in pids)
            fds, threads = fds_threads(self.shell.pid)
        except OSError:
            return
        self.samples.append({"t": time.monotonic() - self.started, "shots": self.shots,
                             "shell_rss": shell_rss, "web_rss": web_rss, "shell_cpu": shell_cpu,
                             "web_cpu": web_cpu, "web_pids": pids, "label": label,
                             "fds": fds, "threads": threads})

    # ---- the actions ----

    def clear(self):
        try:
            self.editor.clear()
        except Failure:
            # The text element may have been replaced; find it again.
            wait_for("mousepad through AT-SPI", self.editor.ready, timeout=10, interval=0.2)
            self.editor.clear()

    def wait_text(self, expected, timeout, settle=1.5):
        """Polls mousepad until it holds `expected`: (wall ms of that poll, text). A text that
        is not a beginning of `expected` and has not changed for `settle` s ends the wait."""
        deadline = time.monotonic() + timeout
        last, changed = None, time.monotonic()
        while True:
            count = self.editor.count()
            seen = self.editor.text() if count else ""
            stamp = wall_ms()
            if seen == expected:
                return stamp, seen
            now = time.monotonic()
            if seen != last:
                last, changed = seen, now
            if now > deadline or (not expected.startswith(seen) and now - changed > settle):
                return None, seen
            time.sleep(0.002)

    def ready_page(self):
        """Waits for the page to be ready again when it has started anew since it last was."""
        self.log.pump()
        boot, ready = self.log.last.get("boot"), self.log.last.get("ready")
        if boot is not None and (ready is None or ready < boot):
            if self.log.wait(boot, "ready", 30, alive=self.alive) is None:
                raise Failure("the page started again but never got ready")
            time.sleep(0.5)

    def shot(self):
        self.n += 1
        kind, pattern = self.rng.choice(SHOT_TEXTS)
        text = pattern.format(n=self.n)
        how = self.rng.choice(("paste", "type"))
        after = self.rng.choices((None, "tab", "enter"), (8, 1, 1))[0]
        lead = self.rng.choices((0, 30), (9, 1))[0]
        key = self.rng.choice(("F5", "F9"))
        shot = {"text": text, "how": how, "lead": lead}
        if after:
            shot["after"] = after
        expected = text + {"tab": "\t", "enter": "\n", None: ""}[after]
        label = f"{how} {kind}"
        path = os.path.join(self.renderer, "job.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump({"seq": self.n, "shot": shot}, f, ensure_ascii=False)
        os.replace(path + ".tmp", path)
        mark = self.log.mark()
        pressed = wall_ms()
        self.keys.tap(self.keys.keycode(key))
        landed, seen = self.wait_text(expected, self.args.shot_timeout)
        self.shots += 1
        self.count(f"shots, {label}")
        self.log.pump()
        fired = self.log.find(mark, "fire", lambda rest: rest.split()[0] == str(self.n))
        if landed is None:
            self.fail("shot", f"#{self.n} {label} by {key} after {lead} ms lead, "
                              f"{'fired' if fired else 'never fired by the page'}: "
                              f"wanted {expected!r}, mousepad has {seen!r}")
            self.recover()
            return
        self.latency.setdefault(label, []).append(landed - pressed - lead)
        if fired is not None:
            fired_ms = float(fired[1].split()[3])
            self.split["hotkey to the page's fire"].append(fired_ms - pressed)
            self.split["fire to the text in mousepad"].append(landed - fired_ms - lead)
        self.clear()

    def copy(self):
        self.n += 1
        text = self.rng.choice(COPY_TEXTS).format(n=self.n)
        self.reap_copiers()
        mark = self.log.mark()
        copier = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"],
                                  env=self.desk.env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.copiers.append(copier)
        copier.stdin.write(text.encode("utf-8"))
        copier.stdin.close()
        self.count("copies")
        got = self.log.wait(mark, "copied", self.args.copy_timeout, alive=self.alive)
        if got is None:
            self.fail("copy", f"#{self.n} {text!r} never reached the page")
            return
        try:
            received = json.loads(got[1])
        except ValueError:
            received = got[1]
        if received != text:
            self.fail("copy", f"#{self.n} the page got {received!r}, not {text!r}")
        # Nothing else may be reported: a second report (of a shot, say) shows in the next copy.
        extra = [e for e in self.log.events[mark:] if e[0] in ("copied", "copied-other")]
        if len(extra) > 1 and received == text:
            self.fail("copy", f"#{self.n} more than one report: {extra!r}")

    def reap_copiers(self):
        for copier in self.copiers:
            if copier.poll() is None:
                # It serves until another client takes the clipboard; the next copy will.
                continue
        self.copiers = [c for c in self.copiers if c.poll() is None]
        # Only the newest copy can still own the clipboard.
        for copier in self.copiers[:-1]:
            stop(copier)
        self.copiers = self.copiers[-1:]

    def hotkey(self):
        key, name = self.rng.choice((("F6", "gun"), ("F7", "magazine")))
        mark = self.log.mark()
        pressed = wall_ms()
        self.keys.tap(self.keys.keycode(key))
        self.count(f"hotkeys, {name}")
        got = self.log.wait(mark, "hook", self.args.hook_timeout,
                            lambda rest: rest.split()[0] == name, alive=self.alive)
        if got is None:
            self.fail("hotkey", f"{key} ({name}) never reached the page's hook")
            return
        self.hook_ms.append(float(got[1].split()[1]) - pressed)

    def panel(self):
        mark = self.log.mark()
        self.keys.tap(self.keys.keycode("F8"))
        self.count("panel cycles")
        opened = self.log.wait(mark, "panel", self.args.hook_timeout,
                               lambda rest: rest.startswith("true"), alive=self.alive)
        if opened is None:
            self.fail("panel", "F8 did not open the panel")
            return
        # Into the panel (the page draws it at 40,40 420x300) and out again; the shell's pointer
        # poll runs 30 times a second.
        for x, y in ((200, 150), (250, 200), (900, 600)):
            self.xstate.pointer_to(x, y)
            time.sleep(self.rng.uniform(0.05, 0.15))
        mark = self.log.mark()
        by_page = self.rng.random() < 0.5
        if by_page:
            self.keys.x.XFlush(self.keys.dpy)
            shift = self.keys.keycode("Shift_L")
            self.keys.xt.XTestFakeKeyEvent(self.keys.dpy, shift, 1, 0)
            self.keys.tap(self.keys.keycode("F8"))
            self.keys.xt.XTestFakeKeyEvent(self.keys.dpy, shift, 0, 0)
            self.keys.x.XFlush(self.keys.dpy)
        else:
            self.keys.tap(self.keys.keycode("F8"))
        closed = self.log.wait(mark, "panel", self.args.hook_timeout,
                               lambda rest: rest.startswith("false"), alive=self.alive)
        if closed is None:
            self.fail("panel", f"{'Shift+F8 (the page)' if by_page else 'F8'} did not close "
                               "the panel")

    def recover(self):
        """After a failed check: let a late landing arrive, then start clean."""
        time.sleep(2.0)
        self.check_web()
        if not self.alive():
            return
        self.ready_page()
        if self.desk.run(["xdotool", "getactivewindow"], check=False).strip() != self.window:
            self.focus_lost += 1
            self.activate()
        self.clear()

    # ---- the loop ----

    def run(self):
        args = self.args
        actions = [(self.shot, 80), (self.copy, 8), (self.hotkey, 8), (self.panel, 4)]
        self.loop_start = time.monotonic()
        deadline = self.loop_start + args.minutes * 60
        next_sample = self.loop_start + args.sample_seconds
        last_report = self.loop_start
        warmed = False
        while time.monotonic() < deadline and self.shots < args.shots:
            if not self.alive():
                self.fail("shell", f"the shell ended (exit {self.shell.popen.poll()})")
                break
            if self.web_gone_since and time.monotonic() - self.web_gone_since > args.web_gone:
                self.fail("web process", f"none for {args.web_gone:g} s; stopping")
                break
            if self.failure_count > args.max_failures:
                print(f"  giving up after {self.failure_count} failures", flush=True)
                break
            self.ready_page()
            action = self.rng.choices([a for a, _ in actions], [w for _, w in actions])[0]
            try:
                action()
            except Exception as error:  # noqa: BLE001 - AT-SPI, X or a lost process
                self.fail(action.__name__, f"{type(error).__name__}: {error}")
                if not self.failure_count - 1:
                    traceback.print_exc()
                try:
                    self.recover()
                except Exception as error:  # noqa: BLE001
                    self.fail("recovery", f"{type(error).__name__}: {error}")
            if args.pause:
                time.sleep(args.pause)
            now = time.monotonic()
            if now >= next_sample:
                label = None
                if not warmed and self.shots >= args.warmup_shots:
                    label, warmed = "after warm-up", True
                self.sample(label)
                next_sample = now + args.sample_seconds
                if self.desk.run(["xdotool", "getactivewindow"],
                                 check=False).strip() != self.window:
                    self.focus_lost += 1
                    self.activate()
            if now - last_report >= 60:
                last_report = now
                s = self.samples[-1]
                print(f"  {(now - self.loop_start) / 60:.0f} min: {self.shots} shots, "
                      f"{self.failure_count} failures, shell {s['shell_rss'] / 1024:.1f} MiB, "
                      f"web {s['web_rss'] / 1024:.1f} MiB", flush=True)
        self.loop_seconds = time.monotonic() - self.loop_start
        time.sleep(2.0)
        if not warmed:
            print(f"  fewer than {args.warmup_shots} shots: no warm-up; memory is compared with "
                  "the start", flush=True)
        self.sample("end")

    def keyboard(self):
        # Whatever the shell still has in hand (a key up, a mapping change) arrives first.
        time.sleep(1.0)
        return keyboard_report(self.xstate, self.start_mapping)

    def close(self):
        for copier in self.copiers:
            stop(copier)
        self.copiers = []


def shell_tail(shell, count=30):
    """The shell's exit status and the last lines of its standard error other than the page's
    own soak lines."""
    lines = [line for line in shell.stderr().splitlines() if not line.startswith(PREFIX)]
    return "\n".join([f"--- the shell (pid {shell.pid}, exit {shell.popen.poll()}), the last "
                       f"{min(count, len(lines))} of {len(lines)} lines other than the page's:"]
                      + ["    " + line for line in lines[-count:]])


def stop(popen):
    if popen.poll() is None:
        popen.terminate()
        try:
            popen.wait(5)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait()


def stop_leftovers(seen, grace=0.0):
    """Stops the shell's child processes (web and network processes) that outlived it, after
    giving them `grace` seconds to end by themselves: only pids whose start time is still the
    one seen, so that no other process is touched. Returns (pid, name) of those stopped."""
    def alive():
        return [(pid, name) for (pid, start), name in seen.items() if start_time(pid) == start]
    deadline = time.monotonic() + grace
    while alive() and time.monotonic() < deadline:
        time.sleep(0.1)
    left = alive()
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left


# ---- figures ----

def slope_kib_per_1000(samples, key):
    """Least-squares slope of `key` (KiB) over shots, per 1000 shots."""
    xs = [s["shots"] for s in samples]
    ys = [s[key] for s in samples]
    if len(xs) < 3 or max(xs) == min(xs):
        return None
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    return sxy / sxx * 1000


def robust_growth(span, key):
    """Growth of `key` in MiB over `span`: the median of its last quarter minus the median of
    its first, so that the allocator's and the garbage collector's saw-tooth (several MiB up
    and down between samples) does not pass for growth; end minus start when there are fewer
    than eight samples."""
    if len(span) < 8:
        return (span[-1][key] - span[0][key]) / 1024
    quarter = len(span) // 4
    return (statistics.median(s[key] for s in span[-quarter:])
            - statistics.median(s[key] for s in span[:quarter])) / 1024


def memory_figures(soak, args):
    samples = soak.samples
    start = samples[0]
    warm = next((s for s in samples if s["label"] == "after warm-up"), start)
    end = samples[-1]
    after = [s for s in samples if s["shots"] >= warm["shots"] and s["t"] >= warm["t"]]
    out = {"start": start, "warm": warm, "end": end, "samples": len(samples)}
    verdicts = []
    judged = warm is not start
    for key, name in (("shell_rss", "shell"), ("web_rss", "web process")):
        span = after
        if key == "web_rss":
            # Compare one web process with itself: from its first sample after the warm-up on.
            span = [s for s in after if s["web_pids"] and s["web_pids"] == end["web_pids"]]
            if not span:
                out[name] = None
                continue
        growth = robust_growth(span, key)
        slope = slope_kib_per_1000(span, key)
        peak = max(s[key] for s in samples) / 1024
        shots = span[-1]["shots"] - span[0]["shots"]
        out[name] = {"growth_mib": growth, "slope": slope, "peak_mib": peak, "shots": shots,
                     "samples": len(span)}
        if judged and growth > args.max_growth_mib:
            verdicts.append(f"the {name} grew {growth:.1f} MiB after the warm-up "
                            f"(bound {args.max_growth_mib:g} MiB)")
        if (judged and args.max_slope_kib and slope is not None and shots >= 1000
                and slope > args.max_slope_kib):
            verdicts.append(f"the {name} grew {slope:.0f} KiB per 1000 shots after the warm-up "
                            f"(bound {args.max_slope_kib:g})")
    if len(samples) >= 2:
        first, last = samples[0], samples[-1]
        seconds = last["t"] - first["t"]
        out["cpu_shell"] = 100 * (last["shell_cpu"] - first["shell_cpu"]) / seconds
        same = first["web_pids"] == last["web_pids"]
        out["cpu_web"] = 100 * (last["web_cpu"] - first["web_cpu"]) / seconds if same else None
    return out, verdicts


def stats(values):
    return (f"min {min(values):.1f}, median {statistics.median(values):.1f}, "
            f"p90 {percentile(values, 0.9):.1f}, max {max(values):.1f} ms")


def figures(soak, args, keyboard_running, keyboard_stopped):
    rows, verdicts = [], []
    add = rows.append
    add(("Duration", f"{soak.loop_seconds / 60:.1f} min of actions, start-up "
                     f"{soak.startup_s:.1f} s", f"--minutes {args.minutes:g}, --shots {args.shots}"))
    landed = sum(len(v) for v in soak.latency.values())
    missed = soak.counts.get("failed: shot", 0)
    add(("Shots landed exactly", f"{landed} of {soak.shots}",
         f"{missed} missed" if missed else "every one"))
    all_ms = [v for values in soak.latency.values() for v in values]
    if all_ms:
        add(("Hotkey to text in mousepad, all shots", stats(all_ms), "minus the lead"))
    for label, values in soak.split.items():
        if values:
            add((f"  of which {label}", stats(values), "page clock"))
    for label in sorted(soak.latency):
        values = soak.latency[label]
        add((f"  {label} (N={len(values)})", stats(values), ""))
    copies = soak.counts.get("copies", 0)
    copy_failures = soak.counts.get("failed: copy", 0)
    reports = soak.log.count("copied") + soak.log.count("copied-other")
    unexpected = max(0, reports - copies)
    add(("Copies (xclip) received exactly", f"{copies - copy_failures} of {copies}",
         f"{unexpected} reports besides them" if unexpected else "no other report (pasted shots "
         "are the shell's own)"))
    if unexpected:
        verdicts.append(f"the page was told of {unexpected} copies nobody made")
    hooks = sum(v for k, v in soak.counts.items() if k.startswith("hotkeys, "))
    if soak.hook_ms:
        add((f"Hotkey to page hook, next gun/magazine (N={len(soak.hook_ms)})",
             stats(soak.hook_ms), f"{hooks - len(soak.hook_ms)} missed"))
    cycles = soak.counts.get("panel cycles", 0)
    add(("Panel open/close cycles", f"{cycles - soak.counts.get('failed: panel', 0)} of {cycles}",
         "half closed by the page"))
    add(("Web process replaced", f"{len(soak.web_changes)} times",
         "; ".join(f"after {shots} shots ({t / 60:.1f} min)"
                   for t, shots, _, _ in soak.web_changes[:5])))
    boots = soak.log.count("boot")
    add(("Page loads", f"{boots}", "1 is the start"))
    if soak.web_missing:
        add(("Checks that found no web process", f"{soak.web_missing}", ""))
    if soak.focus_lost:
        add(("Mousepad lost the focus", f"{soak.focus_lost} times", "given it back"))
    if soak.log.other_count:
        add(("Other page log lines (errors)", f"{soak.log.other_count}", soak.log.other[-1][:80]))

    memory, memory_verdicts = memory_figures(soak, args)
    verdicts += memory_verdicts
    for key, label in (("start", "after start-up"), ("warm", "after warm-up"), ("end", "at the end")):
        s = memory[key]
        add((f"VmRSS {label} ({s['shots']} shots)",
             f"shell {s['shell_rss'] / 1024:.1f} MiB, web {s['web_rss'] / 1024:.1f} MiB",
             f"shell: {s['fds']} open files, {s['threads']} threads"))
    if memory["warm"] is memory["start"]:
        add(("Memory not judged", f"fewer than {args.warmup_shots} shots (the warm-up)",
             "growth shown from the start"))
    for name in ("shell", "web process"):
        m = memory[name]
        if m is None:
            add((f"Growth of the {name} after the warm-up", "n/a", "none at the end"))
            continue
        slope = "n/a" if m["slope"] is None else f"{m['slope']:+.0f} KiB per 1000 shots"
        add((f"Growth of the {name} after the warm-up",
             f"{m['growth_mib']:+.1f} MiB over {m['shots']} shots, slope {slope}",
             f"peak {m['peak_mib']:.1f} MiB; bound {args.max_growth_mib:g} MiB"
             + (f", {args.max_slope_kib:g} KiB/1000 shots" if args.max_slope_kib else "")))
    if "cpu_shell" in memory:
        web = "n/a (replaced)" if memory["cpu_web"] is None else f"{memory['cpu_web']:.1f} %"
        add(("CPU during the run, of one core", f"shell {memory['cpu_shell']:.1f} %, web {web}",
             f"{memory['samples']} samples every {args.sample_seconds:g} s"))

    if soak.outlived:
        add(("Processes of the shell alive 5 s after it stopped",
             ", ".join(f"{pid} ({name})" for pid, name in soak.outlived), "stopped by the script"))
    for when, kb in (("shell running", keyboard_running), ("shell stopped", keyboard_stopped)):
        if kb is None:
            continue
        down = ", ".join(f"{code} ({name})" for code, name in kb["down"]) or "none"
        add((f"Keys down at the end, {when}", down,
             f"Caps Lock {'ON' if kb['caps'] else 'off'}; "
             f"{len(kb['remapped'])} keycodes mapped differently from the start"))
        if kb["down"]:
            verdicts.append(f"keys left down ({when}): {down}")
        if kb["caps"]:
            verdicts.append(f"Caps Lock left on ({when})")
        if kb["remapped"] and when == "shell stopped":
            verdicts.append(f"keyboard mapping changed after the shell stopped: keycodes "
                            f"{kb['remapped'][:10]}")
    if missed:
        verdicts.append(f"{missed} shots did not land")
    other = soak.failure_count - missed
    if other:
        verdicts.append(f"{other} other checks failed (copies, hooks, panel, shell)")
    if soak.web_changes and args.fail_on_restart:
        verdicts.append(f"the web process was replaced {len(soak.web_changes)} times")
    return rows, verdicts


def print_table(rows):
    width = max(len(a) for a, _, _ in rows)
    vwidth = max(len(b) for _, b, _ in rows)
    for a, b, c in rows:
        print(f"{a:<{width}}  {b:<{vwidth}}  {c}")


def markdown(rows, verdicts, args, soak):
    out = [f"Soak run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {machine()}, "
           f"seed {args.seed}{', VANTREL_DEBUG on' if args.debug else ''}.", "",
           "| Measurement | Figure | Note |", "|---|---|---|"]
    out += [f"| {a} | {b} | {c} |" for a, b, c in rows]
    out += ["", "Verdict: " + ("**passed**." if not verdicts else
                               "**failed**: " + "; ".join(verdicts) + ".")]
    if soak.failures:
        out += ["", "First failures:", ""]
        out += [f"- {what}: {detail}" for what, detail in soak.failures[:10]]
    return "\n".join(out) + "\n"


def in_own_session(run):
    """Runs `run()` in a child process that leads a session of its own, with everything it
    starts, and returns its exit status. Ctrl+C in the terminal then reaches only this process,
    which hands SIGINT to the child alone: the desktop stays up while the child checks the
    keyboard, prints its figures and stops what it started. When this process dies the child
    gets SIGTERM."""
    sys.stdout.flush()
    sys.stderr.flush()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.setsid()
            # Started in the background by a shell, this process may have inherited SIGINT ignored.
            signal.signal(signal.SIGINT, signal.default_int_handler)
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
            if os.getppid() == 1:
                os._exit(1)
            status = run()
        except SystemExit as done:
            status = done.code if isinstance(done.code, int) else 1
        except BaseException:  # noqa: BLE001 - reported, then the child ends
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status)

    def forward(number, _frame):
        try:
            os.kill(child, number)
        except ProcessLookupError:
            pass
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, forward)
    while True:
        try:
            _, status = os.waitpid(child, 0)
            break
        except InterruptedError:
            continue
    code = os.waitstatus_to_exitcode(status)
    return 128 - code if code < 0 else code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--shots", type=int, default=100000, help="stop after this many shots")
    parser.add_argument("--warmup-shots", type=int, default=1000,
                        help="memory grows freely during the first N shots")
    parser.add_argument("--sample-seconds", type=float, default=10.0)
    parser.add_argument("--max-growth-mib", type=float, default=24.0,
                        help="bound on each process's RSS growth after the warm-up: the median "
                        "of the last quarter of the samples over that of the first")
    parser.add_argument("--max-slope-kib", type=float, default=0.0,
                        help="also a bound on the fitted growth per 1000 shots after the warm-up "
                        "(0: none; with 1000 shots or more after it)")
    parser.add_argument("--pause", type=float, default=0.05, help="seconds between actions")
    parser.add_argument("--shot-timeout", type=float, default=10.0)
    parser.add_argument("--copy-timeout", type=float, default=5.0)
    parser.add_argument("--hook-timeout", type=float, default=5.0)
    parser.add_argument("--max-failures", type=int, default=50,
                        help="stop early after this many failed checks")
    parser.add_argument("--web-gone", type=float, default=60.0,
                        help="stop when the shell has had no web process for this many seconds")
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--debug", action="store_true", help="run the shell with VANTREL_DEBUG")
    parser.add_argument("--fail-on-restart", action="store_true",
                        help="also fail when the web process was replaced")
    parser.add_argument("--keep", action="store_true", help="keep the desktop's logs")
    parser.add_argument("--markdown", help="also write the figures as markdown to this file")
    args = parser.parse_args()
    if not ready(args.build, TOOLS):
        return 1
    if args.keep:
        os.environ["VANTREL_E2E_KEEP"] = "1"
    return in_own_session(lambda: soak_run(args))


def soak_run(args):
    began = time.monotonic()
    soak = None
    outcome = None  # the exit status when the run ended before its figures
    keyboard_running = keyboard_stopped = None
    try:
        desk = Desktop(accessibility=True).__enter__()
        try:
            soak = Soak(args, desk)
            soak.start()
            print(f"soak: start-up {soak.startup_s:.1f} s; running up to {args.minutes:g} min "
                  f"or {args.shots} shots (seed {args.seed})", flush=True)
            try:
                soak.run()
            except KeyboardInterrupt:
                soak.interrupted = True
                soak.loop_seconds = time.monotonic() - soak.loop_start
                print("  interrupted; checking the keyboard and stopping", flush=True)
                soak.sample("end")
            soak.close()
            keyboard_running = soak.keyboard()
            desk.stop(soak.shell)
            soak.outlived = stop_leftovers(soak.seen_children, grace=5.0)
            keyboard_stopped = soak.keyboard()
        except Failure as failure:
            print(f"FAIL: {failure}")
            print(desk.describe())
            outcome = 1
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            outcome = 130
        finally:
            if soak is not None:
                soak.close()
                if soak.failures and hasattr(soak, "shell"):
                    print(shell_tail(soak.shell))
            desk.close()
    finally:
        if soak is not None:
            left = stop_leftovers(soak.seen_children)
            if left:
                print(f"stopped processes of the shell that outlived it: {left}")
    if outcome is not None:
        return outcome
    rows, verdicts = figures(soak, args, keyboard_running, keyboard_stopped)
    if soak.interrupted:
        verdicts.append("interrupted")
    print()
    print_table(rows)
    print()
    print("passed" if not verdicts else "FAILED: " + "; ".join(verdicts))
    print(f"(the whole run took {(time.monotonic() - began) / 60:.1f} min)")
    if soak.failures:
        print("first failures:")
        for what, detail in soak.failures[:10]:
            print(f"  {what}: {detail}")
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write(markdown(rows, verdicts, args, soak))
    return 0 if not verdicts else (130 if soak.interrupted else 1)


if __name__ == "__main__":
    sys.exit(main())
