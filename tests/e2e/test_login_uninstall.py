"""Start at login and uninstall on a real X11 desktop, through the status menu.

Starts a copy of the built application (in a folder whose path holds a space) with a home of its
own on a private Xvfb desktop with a stand-in panel (a StatusNotifierWatcher on the session bus,
which learns where the status item lives), and clicks the item's menu entries through the menu
it publishes on the bus, as a panel would (`menu_host`). It shows that:

- "로그인할 때 켜기" writes the autostart entry "$XDG_CONFIG_HOME/autostart/<id>.desktop" that
  starts this copy, shows the check mark, and a second click removes the entry; an entry the user
  switched off (Hidden=true) counts as not registered, so the switch writes it anew;
- "Vantrel 제거…" asks first; "취소" changes nothing and the app keeps running;
- "제거" removes the saved settings, the web data and caches, the state folder and the autostart
  entry and ends the app; what becomes of the program itself depends on how it was installed,
  one run each:
  - a `Vantrel.app` bundle moves to the home's Trash, and nothing named after the app is left in
    the home outside the Trash;
  - a build tree (a folder with CMakeCache.txt beside the executable) stays as it was;
  - an install prefix made by `cmake --install` (~/.local, as the README says) loses exactly the
    files of its install manifest: another program beside bin/vantrel, and the shared folders,
    stay; nothing goes to the Trash. A DESTDIR install writes the same manifest.

Run with `--installed FILE` in place of `--build`, it checks a copy installed from the Debian
package instead (FILE is its executable, owned by the package): the login switch starts FILE; a
dry run of "Vantrel 제거…" reports the package as what stays; "제거" removes the user's traces and
ends the app, and every file of the package stays as the package installed it.

Run with `--tray-host` this file is the stand-in panel: it prints "item SENDER PATH" for every
status item that registers with it.
"""

import argparse
import os
import shutil
import subprocess
import sys

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon", "xdotool", "xprop", "xwininfo")
IDENTIFIER = "dev.orrinlake.vantrel"
READY_LINE = "[web] e2e housekeeping page ready"
LOGIN_TITLE = "로그인할 때 켜기"
UNINSTALL_TITLE = "Vantrel 제거…"

PAGE = {
    "renderer/index.html": """<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="main.js"></script></head>
<body></body></html>
""",
    # Leaves traces: the saved page state and the web engine's local storage.
    "renderer/main.js": """localStorage.setItem('e2e', 'stored');
window.zindle.saveState({ e2e: true });
window.webkit.messageHandlers.gun.postMessage({ type: 'log', text: 'e2e housekeeping page ready' });
""",
}

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def make_bundle(build, folder):
    """A copy of the built application in `folder` whose web resources are the test page."""
    return desktop.make_bundle(build, folder, PAGE)

class StatusMenu:
    """The status item's menu, clicked as a panel clicks it."""

    def __init__(self, desk, app, tray_host, seen=0):
        # The first registration after the `seen` earlier ones (of apps started before).
        line = wait_for("the status item to register with the panel",
                        lambda: next(iter([l for l in tray_host.stdout().splitlines()
                                           if l.startswith("item ")][seen:]), None), timeout=30)
        self.item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
        # Where the item said it lives (its connection may not be the process's only one).
        _, self.item.name, self.item.path = line.split()

    def checked(self, title):
        return any(e.checked for e in self.item.menu() if e.title == title)

    def click(self, title):
        try:
            self.item.click(title)
        except LookupError as error:
            raise Failure(str(error)) from None


def read_entry(path):
    """The autostart entry's [Desktop Entry] group, with Exec split into its arguments."""
    entry = GLib.KeyFile()
    entry.load_from_file(path, GLib.KeyFileFlags.NONE)
    group = "Desktop Entry"
    fields = {key: entry.get_string(group, key) for key in entry.get_keys(group)[0]}
    # Desktop-entry quoting unquotes like the shell's double quotes for these characters.
    fields["Exec"] = GLib.shell_parse_argv(fields["Exec"])[1]
    return fields


def check_login_switch(menu, entry_path, binary):
    menu.click(LOGIN_TITLE)
    wait_for(f"the autostart entry {entry_path}", lambda: os.path.exists(entry_path), timeout=10)
    fields = read_entry(entry_path)
    wanted = {"Type": "Application", "Name": "Vantrel", "Exec": [binary],
              "X-GNOME-Autostart-enabled": "true"}
    wrong = {k: fields.get(k) for k, v in wanted.items() if fields.get(k) != v}
    if wrong or "Hidden" in fields:
        raise Failure(f"the autostart entry has {fields}; wrong: {wrong}")
    wait_for("the check mark on the login entry", lambda: menu.checked(LOGIN_TITLE), timeout=10)
    print(f"ok: the login switch wrote {entry_path} starting {binary!r}, and is checked")

    menu.click(LOGIN_TITLE)
    wait_for("the autostart entry to be removed", lambda: not os.path.exists(entry_path),
             timeout=10)
    wait_for("the check mark to go", lambda: not menu.checked(LOGIN_TITLE), timeout=10)
    print("ok: a second click removed the entry and the check mark")

    with open(entry_path, "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Vantrel\nExec=/bin/false\nHidden=true\n")
    menu.click(LOGIN_TITLE)
    wait_for("the switched-off entry to be written anew",
             lambda: "Hidden" not in read_entry(entry_path), timeout=10)
    if read_entry(entry_path)["Exec"] != [binary]:
        raise Failure(f"the rewritten entry starts {read_entry(entry_path)['Exec']}")
    wait_for("the check mark on the login entry", lambda: menu.checked(LOGIN_TITLE), timeout=10)
    print("ok: an entry with Hidden=true counts as not registered; the switch registered it")


def dialog_of(desk, app):
    """The app's shown dialog window, if any."""
    for window in desk.windows_of(app.pid):
        if "_NET_WM_WINDOW_TYPE_DIALOG" not in desk.property(window, "_NET_WM_WINDOW_TYPE"):
            continue
        try:
            if desk.geometry(window)[1]:
                return window
        except Failure:  # closed meanwhile
            pass
    return None


def answer_alert(desk, app, first):
    """Clicks a button of the app's confirmation dialog: the first ("제거") or the second."""
    window = wait_for("the confirmation dialog", lambda: dialog_of(desk, app), timeout=10)
    # Two buttons share the bottom row, in the order added: "제거" left, "취소" right.
    (x, y, w, h), _ = desk.geometry(window)
    bx = x + (w // 4 if first else 3 * w // 4)
    desk.run(["xdotool", "mousemove", "--sync", str(bx), str(y + h - 12), "click", "1"])


def traces(desk):
    env = desk.env
    state_home = os.path.join(desk.home, ".local", "state")
    return {
        "settings": os.path.join(env["XDG_CONFIG_HOME"], IDENTIFIER),
        "web data": os.path.join(env["XDG_DATA_HOME"], IDENTIFIER, "webkit"),
        "data": os.path.join(env["XDG_DATA_HOME"], IDENTIFIER),
        "caches": os.path.join(env["XDG_CACHE_HOME"], IDENTIFIER),
        "state": os.path.join(state_home, IDENTIFIER),
    }


def check_cancel(desk, app, menu, folder, entry_path):
    menu.click(UNINSTALL_TITLE)
    answer_alert(desk, app, first=False)
    wait_for("the dialog to close", lambda: not dialog_of(desk, app), timeout=10)
    kept = [os.path.exists(p) for p in (folder, entry_path, traces(desk)["settings"])]
    if not app.running() or not all(kept):
        raise Failure(f"after 취소: running {app.running()}, folder/entry/settings kept {kept}")
    print("ok: answering 취소 removed nothing and the app keeps running")


def uninstall(desk, app, menu):
    """Answers 제거 with every trace present; checks that the traces went and the app ended."""
    found = traces(desk)
    made = []
    for name, path in found.items():
        if not os.path.exists(path):
            # Not written by this short run: made here so that its removal is seen.
            os.makedirs(path)
            # The settings folder holds only the saved settings; other folders anything.
            with open(os.path.join(path, "defaults.json" if name == "settings" else "e2e"),
                      "w") as f:
                f.write("{}")
            made.append(name)
    menu.click(UNINSTALL_TITLE)
    answer_alert(desk, app, first=True)
    wait_for("the app to end", lambda: not app.running(), timeout=15)
    if app.popen.returncode != 0:
        raise Failure(f"the app ended with status {app.popen.returncode}")

    left = [name for name, path in found.items() if os.path.exists(path)]
    entry_path = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", IDENTIFIER + ".desktop")
    if os.path.exists(entry_path):
        left.append("autostart entry")
    if left:
        raise Failure(f"left behind: {left}")
    return f"{', '.join(found)} and the autostart entry ({', '.join(made) or 'none'} made by the test)"


def trashed(desk):
    trash = os.path.join(desk.env["XDG_DATA_HOME"], "Trash", "files")
    return sorted(os.listdir(trash)) if os.path.isdir(trash) else []


def check_uninstall(desk, app, menu, folder):
    removed = uninstall(desk, app, menu)
    trash = os.path.join(desk.env["XDG_DATA_HOME"], "Trash")
    name = os.path.basename(folder)
    trashed_folder = os.path.join(trash, "files", name)
    if os.path.exists(folder) or not os.path.isfile(os.path.join(trashed_folder, "vantrel")):
        raise Failure(f"the app's folder {folder} was not moved to {trashed_folder}")
    with open(os.path.join(trash, "info", name + ".trashinfo"), encoding="utf-8") as f:
        info = f.read()
    if "Path=" not in info:
        raise Failure(f"the trash has no record of where the folder was: {info!r}")
    named = [os.path.join(d, n) for d, dirs, files in os.walk(desk.home)
             if not d.startswith(trash) for n in dirs + files if "vantrel" in n.lower()]
    if named:
        raise Failure(f"traces named after the app remain in the home: {named}")
    print(f"ok: 제거 removed {removed}, moved the bundle to {trashed_folder} and ended the app")


def listing(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, dirs, files in os.walk(folder) for n in dirs + files)


def start(desk, tray_host, name, binary, ready=None):
    """Starts one copy with debugging on; its status menu once it has registered."""
    seen = tray_host.stdout().count("item ")
    app = desk.spawn(name, [binary], env={"VANTREL_DEBUG": "1"})
    if ready:
        wait_for("the page to load", lambda: ready in app.stderr(), timeout=30)
        # The test page's local storage reaches the disk a moment later, from the web engine's
        # own process; uninstalling before that would race with it.
        storage = os.path.join(traces(desk)["web data"], "localstorage")
        wait_for("the page's local storage on disk",
                 lambda: os.path.isdir(storage) and os.listdir(storage), timeout=15)
    return app, StatusMenu(desk, app, tray_host, seen)


def check_build_tree(desk, tray_host, build):
    folder = os.path.join(desk.root, "my build", "build")
    binary = make_bundle(build, folder)
    with open(os.path.join(folder, "CMakeCache.txt"), "w", encoding="utf-8") as f:
        f.write("# This is the CMakeCache file.\n")
    before, trash_before = listing(folder), trashed(desk)
    app, menu = start(desk, tray_host, "vantrel-build-tree", binary, READY_LINE)
    menu.click(LOGIN_TITLE)
    removed = uninstall(desk, app, menu)
    if listing(folder) != before or trashed(desk) != trash_before:
        raise Failure(f"the build tree changed: {before} -> {listing(folder)}; "
                      f"trash {trash_before} -> {trashed(desk)}")
    print(f"ok: from a build tree 제거 removed {removed}; the build tree stays as it was")


def check_prefix(desk, tray_host, build):
    prefix = os.path.join(desk.home, ".local")
    installed = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                               capture_output=True, text=True, check=False)
    if installed.returncode != 0:
        raise Failure(f"cmake --install failed: {installed.stdout}{installed.stderr}")
    manifest = os.path.join(prefix, "share", "vantrel", "installed-files")
    staging = os.path.join(desk.root, "staging")
    staged = subprocess.run(["cmake", "--install", build, "--prefix", "/usr"],
                            env=dict(os.environ, DESTDIR=staging), capture_output=True,
                            text=True, check=False)
    with open(manifest, encoding="utf-8") as f:
        wanted = f.read()
    staged_manifest = os.path.join(staging, "usr", "share", "vantrel", "installed-files")
    if staged.returncode != 0 or not os.path.isfile(staged_manifest):
        raise Failure(f"the DESTDIR install wrote no manifest: {staged.stdout}{staged.stderr}")
    with open(staged_manifest, encoding="utf-8") as f:
        if f.read() != wanted or "file " not in wanted or " bin/vantrel\n" not in wanted:
            raise Failure(f"the DESTDIR manifest differs from the plain one:\n{wanted}")

    # Another program beside bin/vantrel, and another application's entry beside ours.
    others = [os.path.join(prefix, "bin", "other-tool"),
              os.path.join(prefix, "share", "applications", "other.desktop")]
    for path in others:
        with open(path, "w", encoding="utf-8") as f:
            f.write("not Vantrel's\n")
    os.chmod(others[0], 0o755)
    trash_before = trashed(desk)
    app, menu = start(desk, tray_host, "vantrel-prefix", os.path.join(prefix, "bin", "vantrel"))
    menu.click(LOGIN_TITLE)
    removed = uninstall(desk, app, menu)
    mine = ["bin/vantrel", "share/vantrel", "share/applications/" + IDENTIFIER + ".desktop",
            "share/icons/hicolor/48x48/apps/" + IDENTIFIER + ".png"]
    left = [p for p in mine if os.path.lexists(os.path.join(prefix, p))]
    lost = [p for p in others if not os.path.isfile(p)]
    if left or lost or trashed(desk) != trash_before:
        raise Failure(f"in the prefix: left {left}, lost {lost}, "
                      f"trash {trash_before} -> {trashed(desk)}")
    print(f"ok: from the prefix {prefix} 제거 removed {removed} and exactly the installed files; "
          "bin/other-tool and another .desktop file stay, nothing went to the Trash")


def package_files(package):
    listed = subprocess.run(["dpkg-query", "--listfiles", package], capture_output=True,
                            text=True, check=True).stdout.splitlines()
    return [p for p in listed if os.path.isfile(p) and not os.path.islink(p)]


def check_package(desk, tray_host, binary):
    owner = subprocess.run(["dpkg-query", "--search", "--", binary], capture_output=True,
                           text=True, check=False).stdout
    if not owner.startswith("vantrel: "):
        raise Failure(f"{binary} belongs to no package vantrel: {owner!r}")
    files = package_files("vantrel")
    if binary not in files:
        raise Failure(f"the package does not list {binary}: {files}")

    # A dry run names what stays.
    seen = tray_host.stdout().count("item ")
    app = desk.spawn("vantrel-dry", [binary], env={"VANTREL_DEBUG": "1", "VANTREL_DRYRUN": "1"})
    menu = StatusMenu(desk, app, tray_host, seen)
    menu.click(UNINSTALL_TITLE)
    answer_alert(desk, app, first=True)
    report = wait_for("the dry run's report", lambda: next(
        (l for l in app.stderr().splitlines() if "제거(시늉): " in l), None), timeout=10)
    if "제거(시늉): 패키지 vantrel 그대로 둠 + " not in report:
        raise Failure(f"the dry run did not keep the package: {report}")
    desk.stop(app)
    print(f"ok: a dry run of 제거 from the package reports: {report.split('] ', 1)[1]}")

    app, menu = start(desk, tray_host, "vantrel-package", binary)
    # The real page has loaded once it has bound its hotkeys.
    wait_for("the page to bind its hotkeys", lambda: "] 단축키 " in app.stderr(), timeout=30)
    entry_path = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", IDENTIFIER + ".desktop")
    check_login_switch(menu, entry_path, binary)
    removed = uninstall(desk, app, menu)
    changed = subprocess.run(["dpkg", "--verify", "vantrel"], capture_output=True, text=True,
                             check=False).stdout
    gone = [p for p in files if not os.path.isfile(p)]
    if gone or changed:
        raise Failure(f"the package's files changed: gone {gone}, dpkg --verify: {changed}")
    print(f"ok: from the package 제거 removed {removed}; all {len(files)} files of the package "
          "stay as installed")


def run_checks(args):
    with Desktop(compositor=False) as desk:
        tray_host = desk.spawn("tray-host", [PYTHON, os.path.abspath(__file__),
                                             "--tray-host"])
        wait_for("the stand-in panel", lambda: "watching" in tray_host.stdout())
        folder = os.path.join(desk.root, "my apps", "Vantrel.app")
        # Only ever a copy inside the test's own directory is uninstalled.
        build = os.path.realpath(args.build)
        if os.path.realpath(folder).startswith(build + os.sep):
            raise Failure(f"refusing to uninstall {folder}: it lies in the build tree")
        app_binary = make_bundle(args.build, folder)
        app = desk.spawn("vantrel", [app_binary], env={"VANTREL_DEBUG": "1"})
        wait_for("the page to load", lambda: READY_LINE in app.stderr(), timeout=30)
        wait_for("the saved page state", lambda: os.path.exists(
            os.path.join(traces(desk)["settings"], "defaults.json")), timeout=10)
        menu = StatusMenu(desk, app, tray_host)
        entry_path = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart",
                                  IDENTIFIER + ".desktop")
        check_login_switch(menu, entry_path, app_binary)
        check_cancel(desk, app, menu, folder, entry_path)
        check_uninstall(desk, app, menu, folder)
        check_build_tree(desk, tray_host, args.build)
        check_prefix(desk, tray_host, args.build)


def run_installed(binary):
    missing = [tool for tool in TOOLS + ("dpkg-query",) if not shutil.which(tool)]
    if missing:
        print(f"FAIL: missing desktop tools: {', '.join(missing)} (see scripts/install-deps)")
        return 1
    with Desktop(compositor=False) as desk:
        try:
            tray_host = desk.spawn("tray-host", [PYTHON, os.path.abspath(__file__),
                                                 "--tray-host"])
            wait_for("the stand-in panel", lambda: "watching" in tray_host.stdout())
            check_package(desk, tray_host, binary)
        except Failure as failure:
            print(f"FAIL: {failure}")
            print(desk.describe())
            return 1
    print("e2e login and uninstall of the installed package: all checks passed")
    return 0


def tray_host():
    """A StatusNotifierWatcher that accepts every item and reports it."""
    from gi.repository import Gio
    interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    items = []

    def call(_bus, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            items.append(sender + parameters.unpack()[0])
            print("item", sender, parameters.unpack()[0], flush=True)
        invocation.return_value(None)

    def get(_bus, _sender, _path, _interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                     Gio.BusNameOwnerFlags.NONE,
                     lambda bus, _name: bus.register_object("/StatusNotifierWatcher", interface,
                                                            call, get, None),
                     lambda *_: print("watching", flush=True),
                     lambda *_: sys.exit("lost the watcher's name"))
    GLib.MainLoop().run()


def main():
    if sys.argv[1:] == ["--tray-host"]:
        tray_host()
        return 0
    if "--installed" in sys.argv[1:]:
        parser = argparse.ArgumentParser()
        parser.add_argument("--installed", required=True,
                            help="the executable of the installed package")
        parser.add_argument("--source")
        return run_installed(os.path.abspath(parser.parse_args().installed))
    return run_test("login and uninstall", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
