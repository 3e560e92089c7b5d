#!/usr/bin/python3
"""Rendering soak of the overlay's page on a private X11 desktop with a compositing manager.

Starts the built shell (tests/e2e/desktop.py: Xvfb, openbox, xcompmgr) from a copy of its bundle
whose page is the real renderer's style sheet and landing markers, driven by a small script that
shows --rate markers a second (each a ring, a dot and a tag, animated and removed after 1.5 s,
as a shot shows them) at changing places, and flashes a line of text with every marker. It
prints, every --report seconds and at the end, how many markers the page showed, how often the
page's process ended (the shell's own line on standard error), and the resident memory of the
page's process.

Settings of the web engine under test go in --env NAME=VALUE (repeatable), for example
--env WEBKIT_SKIA_ENABLE_CPU_RENDERING=0.

Usage: bench/page_soak.py --build BUILD [--seconds 600] [--rate 40] [--env NAME=VALUE ...]
"""

import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from desktop import Desktop, Failure, wait_for  # noqa: E402
from test_page_crash import page_processes  # noqa: E402

ENDED = "vantrel: 페이지 프로세스가 끝났다"

INDEX = """<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="style.css">
<script type="module" src="soak.js"></script>
</head>
<body><div id="stage"></div><div id="flash" class="hud"></div></body>
</html>
"""

SOAK = """import { createMarkers } from './ui/marker.js';

const RATE = %d;
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
const markers = createMarkers(document.getElementById('stage'),
                              { state: { settings: { hudPreview: true } } });
const flash = document.getElementById('flash');
let shown = 0;
setInterval(() => {
  const x = (shown * 97) %% (window.innerWidth - 40) + 20;
  const y = (shown * 61) %% (window.innerHeight - 40) + 20;
  markers.show(x, y, `샷 ${shown} 한글 text ✓`);
  flash.textContent = `권총 · 탄창 ${shown %% 10}/10`;
  flash.style.opacity = String((shown %% 2) ? 1 : 0.4);
  shown += 1;
  if (shown %% 500 === 0) log(`soak shown ${shown}`);
}, 1000 / RATE);
log('soak ready');
"""


def make_bundle(build, root, rate):
    bundle = os.path.join(root, "bundle")
    os.makedirs(bundle)
    shutil.copy2(os.path.join(build, "vantrel"), bundle)
    shutil.copytree(os.path.join(build, "resources"), os.path.join(bundle, "resources"))
    renderer = os.path.join(bundle, "resources", "web", "renderer")
    with open(os.path.join(renderer, "index.html"), "w", encoding="utf-8") as f:
        f.write(INDEX)
    with open(os.path.join(renderer, "soak.js"), "w", encoding="utf-8") as f:
        f.write(SOAK % rate)
    return os.path.join(bundle, "vantrel")


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def shown(app):
    counts = [int(line.rsplit(" ", 1)[1]) for line in app.stderr().splitlines()
              if line.startswith("[web] soak shown ")]
    # The count starts again with every new page process.
    total, last = 0, 0
    for count in counts:
        if count < last:
            total += last
        last = count
    return total + last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--rate", type=int, default=40)
    parser.add_argument("--report", type=float, default=60)
    parser.add_argument("--env", action="append", default=[])
    args = parser.parse_args()
    env = dict(item.split("=", 1) for item in args.env)

    with Desktop() as desk:
        try:
            app = desk.spawn("vantrel", [make_bundle(args.build, desk.root, args.rate)], env=env)
            wait_for("the soak page", lambda: "[web] soak ready" in app.stderr(), timeout=30)
            page = wait_for("the page's process", lambda: page_processes(app))[0]
            start = time.monotonic()
            first = rss_mib(page)
            print(f"env {env or '(none)'}, {args.rate} markers/s; page process RSS at start "
                  f"{first:.0f} MiB", flush=True)
            next_report = start + args.report
            while time.monotonic() - start < args.seconds and app.running():
                time.sleep(1)
                now = time.monotonic()
                if now >= next_report or now - start >= args.seconds:
                    next_report += args.report
                    pages = page_processes(app)
                    rss = ", ".join(f"{rss_mib(p) or 0:.0f}" for p in pages) or "none"
                    print(f"{now - start:6.0f} s: markers {shown(app)}, page process ended "
                          f"{app.stderr().count(ENDED)} times, page RSS MiB {rss}", flush=True)
            if not app.running():
                print("the shell ended:\n" + app.describe())
                return 1
            ends = [line for line in app.stderr().splitlines() if ENDED in line]
            for line in ends:
                print("  " + line)
        except Failure as failure:
            print(f"FAIL: {failure}")
            print(desk.describe())
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
