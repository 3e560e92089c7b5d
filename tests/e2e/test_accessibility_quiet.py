"""Vantrel adds no accessibility traffic to the application in front.

On a private Xvfb desktop with the accessibility bus and mousepad in front, xdotool types 50
keys while dbus-monitor watches the accessibility bus, first without Vantrel and then with it
running (after a shot has asked mousepad where its caret is). It shows that:

- Vantrel registers no AT-SPI event listener (the registry's GetRegisteredEvents is empty);
- with Vantrel running, mousepad sends no more StateChanged signals and NotifyListenersSync
  calls per typed key than without it;
- the shot's landing point is still at mousepad's caret.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402
from test_hotkeys_fire import TOOLS, Reader, check_caret, start  # noqa: E402

KEYS = "the quick brown fox jumps over the lazy dog again"  # 49 characters and a Return
WATCHED = ("member=StateChanged", "member=NotifyListenersSync")


def bus_address(desk):
    out = desk.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"])
    # ('unix:path=...,guid=...',)
    return out.strip()[2:-3]


def registered_events(desk, address):
    return desk.run(["gdbus", "call", "--address", address, "--dest", "org.a11y.atspi.Registry",
                     "--object-path", "/org/a11y/atspi/registry", "--method",
                     "org.a11y.atspi.Registry.GetRegisteredEvents"]).strip()


def traffic(desk, address, what):
    """Counts of the watched messages on the accessibility bus while 50 keys are typed."""
    monitor = desk.spawn(f"monitor-{what}", ["dbus-monitor", "--address", address])
    wait_for("dbus-monitor to watch the bus", lambda: monitor.stdout(), timeout=10)
    time.sleep(0.5)
    start = len(monitor.stdout())
    desk.run(["xdotool", "type", "--delay", "20", KEYS])
    desk.run(["xdotool", "key", "Return"])
    time.sleep(1.0)  # what the keys still make the application send
    seen = monitor.stdout()[start:]
    desk.stop(monitor)
    counts = {name.split("=")[1]: seen.count(name) for name in WATCHED}
    counts["all"] = sum(seen.count(kind) for kind in ("method call ", "signal "))
    return counts


def run_checks(args):
    with open(os.path.join(HERE, "pages", "hotkeys", "shots.json"), encoding="utf-8") as f:
        shots = json.load(f)

    with Desktop(accessibility=True) as desk:
        editor = desk.spawn("mousepad-alone", ["mousepad", "--disable-server"],
                            env={"GSETTINGS_BACKEND": "memory"})
        windows = wait_for("mousepad's window", lambda: desk.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(editor.pid)], check=False).split())
        desk.run(["xdotool", "windowactivate", "--sync", windows[0]])
        address = bus_address(desk)
        reader = Reader(desk)
        wait_for("mousepad's text through AT-SPI", lambda: reader.text() == "", timeout=30)
        desk.stop(reader.process)
        time.sleep(1.0)
        alone = traffic(desk, address, "alone")
        desk.stop(editor)

        check = start(desk, args)
        check_caret(check, shots)
        events = registered_events(desk, address)
        if events not in ("(@a(ss) [],)", "([],)"):
            raise Failure(f"the registry lists event listeners with Vantrel running: {events}")
        # The test's own reader is a client of mousepad too: while any client that called it
        # stays connected, its bridge sends everything.
        desk.stop(check.reader.process)
        check.focus_editor()
        time.sleep(3.0)
        together = traffic(desk, address, "with-vantrel")
        print(f"ok: accessibility bus messages while 50 keys were typed into mousepad: without "
              f"Vantrel {alone}, with Vantrel {together}")
        for name in ("StateChanged", "NotifyListenersSync"):
            if together[name] > alone[name]:
                raise Failure(f"with Vantrel running mousepad sent {together[name]} {name} for 50 "
                              f"keys, without it {alone[name]}")
        print("ok: Vantrel registered no event listener and mousepad sent no more accessibility "
              "events per key with it running")


def main():
    return run_test("accessibility traffic", run_checks, tools=TOOLS + ("dbus-monitor", "gdbus"))


if __name__ == "__main__":
    sys.exit(main())
