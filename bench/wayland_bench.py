#!/usr/bin/python3
"""Typing under Wayland: the shell's typed shots on headless sway and KWin.

The four corpora of e2e_bench.py (1000 printable ASCII characters, 200 distinct Hangul
syllables, emoji with ZWJ sequences and skin tones, letters with combining marks), each fired as
one typed shot by the benchmark page (bench/pages/e2e, F5 runs the job left in its job.json)
into mousepad, a native Wayland client read through AT-SPI. The rate is code points over the time
from the page's `fire` to the poll that first sees the whole text; exact means mousepad holds
exactly the corpus. Under sway every corpus is typed through the virtual keyboard; under KWin
the layout's characters are typed through fake input and any other text is pasted whole, so
there the non-ASCII rows measure a paste.

Runs as an unprivileged user when started as root (as the Wayland end-to-end tests do).

Usage: bench/wayland_bench.py --build BUILD [--runs 3] [--compositors sway,kwin]
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import e2e_bench  # noqa: E402
from desktop import wait_for  # noqa: E402
from wayland_desktop import Input, WaylandDesktop, as_unprivileged_user  # noqa: E402


class Editor(e2e_bench.Editor):
    """mousepad through AT-SPI, on a desktop without an X display."""

    def __init__(self, env):  # noqa: D107 - as the base, less the X display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        self.node = None
        self.poll_times = []


def measure(compositor, build, runs):
    desk = WaylandDesktop(compositor)
    if compositor == "kwin":
        desk.grants = (os.path.abspath(os.path.join(build, "vantrel-test-wayland-input")),
                       os.path.join(desk.root, "bundle", "vantrel"))
    rows = []
    with desk:
        keyboard = Input(desk, build)
        binary, renderer = e2e_bench.make_bundle(build, desk.root)
        shell = e2e_bench.Shell(desk, binary, renderer)
        shell.wait_line("bench hotkeys ready", 1, timeout=60)
        desk.spawn("mousepad", ["mousepad", "--disable-server"],
                   env={"GSETTINGS_BACKEND": "memory"})
        editor = Editor(desk.env)
        wait_for("mousepad through AT-SPI", editor.ready, timeout=30, interval=0.2)
        time.sleep(1)
        for name, text in e2e_bench.corpora():
            results = []
            for run in range(runs):
                editor.clear()
                time.sleep(0.3)
                shell.job({"kind": "fire", "tag": f"w{run}{name[:3]}",
                           "shot": {"text": text, "how": "type"}})
                before = len(shell.lines("bench fire "))
                keyboard.key("F5")
                landed, seen = editor.wait(text, 120, interval=0.002)
                fired = shell.wait_line("bench fire ", before + 1, timeout=5)
                start = float(fired[before].split()[3])
                seconds = ((landed or e2e_bench.wall_ms()) - start) / 1000.0
                results.append((len(text) / seconds, seen == text))
            rate = statistics.median(r for r, _ in results)
            exact = sum(1 for _, ok in results if ok)
            rows.append((compositor, name, len(text), rate, exact, runs))
            print(f"  {compositor:5} {name:24} {len(text):5} code points  median {rate:6.0f} c/s  "
                  f"exact {exact}/{runs}", flush=True)
    return rows


def main():
    status = as_unprivileged_user()
    if status is not None:
        return status
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--compositors", default="sway,kwin")
    args = parser.parse_args()
    compositors = args.compositors.split(",")
    if len(compositors) > 1:
        # One process per compositor: AT-SPI's client stays on the first session bus it met.
        import subprocess
        return max(subprocess.run([sys.executable, os.path.abspath(__file__), "--build",
                                   args.build, "--runs", str(args.runs), "--compositors",
                                   compositor]).returncode for compositor in compositors)
    rows = measure(compositors[0], args.build, args.runs)
    print("\n| compositor | corpus | code points | median rate (c/s) | exact |")
    print("|---|---|---|---|---|")
    for compositor, name, count, rate, exact, runs in rows:
        print(f"| {compositor} | {name} | {count} | {rate:.0f} | {exact}/{runs} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
