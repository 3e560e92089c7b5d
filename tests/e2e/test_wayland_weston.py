"""The Wayland backend where the compositor lacks what the shell needs: headless weston.

Weston offers no layer shell, no virtual keyboard, no data control and no binding channel.
Started there with no X display (as an unprivileged user when run as root), the application
still comes up on Wayland, and it shows that:

- one standard-error line names every missing capability and why;
- the status menu carries a line under the status line naming the same;
- a shot asked for (the debug trigger of a snipe slot) is not fired and not claimed: the log
  says the shell may not post keys, and no "발사" line follows;
- started again beside a running desktop portal that offers the GlobalShortcuts and
  RemoteDesktop interfaces (a stand-in that answers only their "version"), the report names
  those interfaces where hotkeys and keys are missing, and still claims nothing it lacks.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import PYTHON, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402
from test_hotkeys_fire import make_bundle, web_lines  # noqa: E402
from wayland_desktop import WaylandDesktop, as_unprivileged_user  # noqa: E402

TOOLS = ("weston", "dbus-daemon")
REPORT = ("vantrel: Wayland session; missing: overlay (no zwlr_layer_shell_v1), hotkeys (no sway "
          "IPC or KDE global shortcuts), typing (no zwp_virtual_keyboard_manager_v1), paste (no "
          "zwp_virtual_keyboard_manager_v1), clipboard (no zwlr_data_control_manager_v1), caret "
          "(no window position (no sway IPC or KWin))")
MENU_LINE = ("⚠️ Wayland에서 안 됨: 화면 (no zwlr_layer_shell_v1), 단축키 (no sway IPC or KDE "
             "global shortcuts), 타자 (no zwp_virtual_keyboard_manager_v1), 붙여넣기 (no "
             "zwp_virtual_keyboard_manager_v1), 클립보드 (no zwlr_data_control_manager_v1), 커서 "
             "위치 (no window position (no sway IPC or KWin))")

PORTAL_REPORT = REPORT.replace(
    "KDE global shortcuts)", "KDE global shortcuts; org.freedesktop.portal.GlobalShortcuts "
    "offered, not used yet)").replace(
    "(no zwp_virtual_keyboard_manager_v1)", "(no zwp_virtual_keyboard_manager_v1; "
    "org.freedesktop.portal.RemoteDesktop offered, not used yet)")
PORTAL_INTERFACES = ("org.freedesktop.portal.GlobalShortcuts",
                     "org.freedesktop.portal.RemoteDesktop")


def report_lines(app):
    return [line for line in app.stderr().splitlines() if line.startswith("vantrel: ")]


def check_portal_named(desk, args):
    portal = desk.spawn("portal", [PYTHON, os.path.abspath(__file__), "portal"])
    wait_for("the stand-in portal on the session bus", lambda: "ready" in portal.stdout(),
             timeout=10)
    app = desk.spawn("vantrel-portal", [make_bundle(args.build, args.source,
                                                    os.path.join(desk.root, "again"))])
    wait_for("the report", lambda: report_lines(app) or not app.running(), timeout=30)
    if report_lines(app) != [PORTAL_REPORT]:
        raise Failure(f"beside the portal standard error reports {report_lines(app)!r}, "
                      f"expected [{PORTAL_REPORT!r}]")
    desk.stop(app)
    print("ok: beside a portal offering GlobalShortcuts and RemoteDesktop, the report names "
          "them where hotkeys and keys are missing")


def run_checks(args):
    with WaylandDesktop("weston") as desk:
        app = desk.spawn("vantrel", [make_bundle(args.build, args.source, desk.root)],
                         env={"VANTREL_DEBUG": "1"})
        wait_for("the page to load", lambda: web_lines(app, "e2e hotkeys ready") or
                 not app.running(), timeout=30)
        if not app.running():
            raise Failure("the application ended early")
        lines = [line for line in app.stderr().splitlines() if line.startswith("vantrel: ")]
        if lines != [REPORT]:
            raise Failure(f"standard error reports {lines!r}, expected [{REPORT!r}]")
        print("ok: one standard-error line names every missing capability and why")

        item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
        try:
            wait_for("the status item on the session bus", item.find, timeout=20)
            entries = item.menu()
        finally:
            item.close()
        first = next(i for i, entry in enumerate(entries) if entry.separator)
        # The menu protocol doubles underscores (a single one marks a mnemonic).
        if entries[first + 1].describe().replace("__", "_") != "(disabled) " + MENU_LINE:
            raise Failure(f"the menu has no line naming what is missing: {entries!r}")
        print("ok: the status menu names every missing capability under the status line")

        desk.run([os.path.join(args.build, "vantrel-notify"), "vantrel.13"])
        wait_for("the shot to be refused", lambda: "권한 없음 — 안 쏨" in app.stderr())
        time.sleep(0.5)
        if "발사" in app.stderr():
            raise Failure("a shot was claimed although nothing can be typed:\n" + app.stderr())
        print("ok: a shot asked for was refused, not claimed")
        desk.stop(app)
        check_portal_named(desk, args)


def _portal():
    """A stand-in desktop portal: org.freedesktop.portal.Desktop with the interfaces the shell
    looks for, each answering its "version" and nothing else."""
    from gi.repository import Gio, GLib
    xml = "<node>" + "".join(f"<interface name='{name}'><property name='version' type='u' "
                             "access='read'/></interface>" for name in PORTAL_INTERFACES) + "</node>"
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
        bus.register_object("/org/freedesktop/portal/desktop", interface, None,
                            lambda *_: GLib.Variant("u", 1), None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), None)
    GLib.MainLoop().run()


def main():
    if sys.argv[1:2] == ["portal"]:
        _portal()
        return 0
    status = as_unprivileged_user()
    if status is not None:
        return status
    return run_test("Wayland on weston", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-notify"))


if __name__ == "__main__":
    sys.exit(main())
