"""An update, end to end: download, verification, swap and relaunch on a real X11 desktop.

Serves a signed release archive from a plain HTTP server on 127.0.0.1 and points a copy of the
built application (a Vantrel.app folder) at it with the key that signed it. The status menu, read
and clicked as a panel does it (`menu_host`), offers the release; choosing it shows that:

- the new bundle takes the old one's place, and the same process now runs the new bundle's
  executable (not the old, deleted one) and shows the new bundle's page; no second instance runs,
  the old folder is gone and the update's work folder is removed;
- a later release whose bundle cannot be started (no executable) is swapped in all the same, but
  the running process goes on with the code it has and says so in the menu.
"""

import json
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon")
IDENTIFIER = "dev.orrinlake.vantrel"
TRAY_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_login_uninstall.py")
RESTART_NOTE = "설치됨 · 다시 켜 주세요"


def page(name):
    return {
        "renderer/index.html": """<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="main.js"></script></head>
<body></body></html>
""",
        "renderer/main.js": "window.webkit.messageHandlers.gun.postMessage("
                            f"{{ type: 'log', text: 'e2e update page {name}' }});\n",
    }


def ready(name):
    return f"[web] e2e update page {name}"


def make_release(build, stage, version, with_executable=True):
    """A Vantrel.app folder for `version` in `stage`, its page naming the version."""
    bundle = os.path.join(stage, "Vantrel.app")
    desktop.make_bundle(build, bundle, page(version))
    with open(os.path.join(bundle, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"identifier": IDENTIFIER, "version": version}, f)
    if not with_executable:
        os.remove(os.path.join(bundle, "vantrel"))
    return bundle


def zip_folder(stage, archive):
    """Zips what `stage` holds, each entry with its Unix mode (as the release script does)."""
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as zip_file:
        for folder, folders, names in os.walk(stage):
            folders.sort()
            if folder != stage:
                zip_file.write(folder, os.path.relpath(folder, stage))
            for name in sorted(names):
                path = os.path.join(folder, name)
                zip_file.write(path, os.path.relpath(path, stage))


class Releases:
    """The releases endpoint and the archives, as files under a plain HTTP server."""

    def __init__(self, desk, build, root):
        self.build = build
        self.root = root
        self.www = os.path.join(root, "www")
        os.makedirs(self.www)
        self.tool = os.path.join(build, "vantrel-sign-release")
        self.secret = os.path.join(root, "release.key")
        public = os.path.join(root, "release.pub")
        subprocess.run([self.tool, "--generate-key", self.secret, public], check=True,
                       capture_output=True)
        with open(public, encoding="utf-8") as f:
            self.public_key = [line for line in f.read().splitlines() if line][-1]
        self.suffix = "-linux-x86_64.zip"
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("VANTREL_ASSET_SUFFIX:"):
                    self.suffix = line.split("=", 1)[1].strip()
        self.server = desk.spawn("http", [PYTHON, "-u", "-m", "http.server", "--bind",
                                          "127.0.0.1", "--directory", self.www, "0"])
        line = wait_for("the HTTP server", lambda: next(
            (l for l in self.server.stdout().splitlines() if " port " in l), None), timeout=10)
        self.base = f"http://127.0.0.1:{line.split(' port ')[1].split()[0]}"
        self.api = self.base + "/latest.json"

    def publish(self, version, with_executable=True):
        """Makes, signs and serves the release `version` as the latest one."""
        stage = os.path.join(self.root, "stage-" + version)
        make_release(self.build, stage, version, with_executable)
        name = f"vantrel-{version}{self.suffix}"
        archive = os.path.join(self.www, name)
        zip_folder(stage, archive)
        subprocess.run([self.tool, self.secret, archive], check=True, capture_output=True)
        latest = {"tag_name": "v" + version,
                  "assets": [{"name": name, "browser_download_url": f"{self.base}/{name}"}]}
        with open(os.path.join(self.www, "latest.json"), "w", encoding="utf-8") as f:
            json.dump(latest, f)


def status_item(desk, tray_host, app, connection):
    """The status item of `app` as registered with the panel from its `connection`-th bus
    connection (an item registers again now and then; a new process has a new connection)."""
    def line():
        seen = {}
        for l in tray_host.stdout().splitlines():
            if l.startswith("item "):
                seen.setdefault(l.split()[1], l)
        lines = list(seen.values())
        return lines[connection - 1] if len(lines) >= connection else None
    _, name, path = wait_for("the status item to register with the panel", line,
                             timeout=30).split()
    item = StatusItem(desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    item.name, item.path = name, path
    return item


def titles(item):
    try:
        return [e.title for e in item.menu() if not e.separator]
    except Exception:  # the item is gone or not yet answering
        return []


def choose_update(item, version):
    title = f"새 버전 v{version} 설치"
    # The first check runs 20 seconds after start.
    wait_for(f"the menu to offer {version}", lambda: title in titles(item), timeout=60,
             interval=0.5)
    item.click(title)


def processes_running(folder):
    """Process ids whose executable lies in `folder` (deleted or not)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe.startswith(folder + os.sep):
            found.append((int(pid), exe))
    return found


def check_relaunch(desk, releases, app, tray_host, apps, tmp):
    bundle = os.path.join(apps, "Vantrel.app")
    item = status_item(desk, tray_host, app, 1)
    releases.publish("99.0.0")
    choose_update(item, "99.0.0")

    wait_for("the new bundle's page in the relaunched process",
             lambda: ready("99.0.0") in app.stderr(), timeout=60)
    if not app.running():
        raise Failure("the process ended instead of running the new build")
    exe = os.readlink(f"/proc/{app.pid}/exe")
    new_executable = os.path.join(bundle, "vantrel")
    if exe != new_executable or os.stat(f"/proc/{app.pid}/exe").st_ino != \
            os.stat(new_executable).st_ino:
        raise Failure(f"the process runs {exe!r}, not the new {new_executable}")
    with open(os.path.join(bundle, "manifest.json"), encoding="utf-8") as f:
        if json.load(f)["version"] != "99.0.0":
            raise Failure("the bundle in place is not the new release")
    running = processes_running(apps)
    if running != [(app.pid, new_executable)]:
        raise Failure(f"processes from {apps}: {running}")
    if os.listdir(apps) != ["Vantrel.app"]:
        raise Failure(f"{apps} holds {os.listdir(apps)}")
    left = [n for n in os.listdir(tmp) if n.startswith("vantrel-")]
    if left:
        raise Failure(f"left in the temporary folder: {left}")
    # The new build publishes its own status item, with a working menu.
    new_item = status_item(desk, tray_host, app, 2)
    wait_for("the new status item's menu", lambda: "종료" in titles(new_item), timeout=20)
    print(f"ok: pid {app.pid} now runs {new_executable} with the new page; the old bundle, "
          "every other instance and the work folder are gone")
    return new_item


def check_failed_relaunch(releases, app, item, apps):
    releases.publish("100.0.0", with_executable=False)
    choose_update(item, "100.0.0")
    wait_for(f"the menu to say {RESTART_NOTE!r}", lambda: RESTART_NOTE in titles(item),
             timeout=60, interval=0.5)
    if not app.running():
        raise Failure("the process ended although the new build could not start")
    with open(os.path.join(apps, "Vantrel.app", "manifest.json"), encoding="utf-8") as f:
        if json.load(f)["version"] != "100.0.0":
            raise Failure("the release that cannot start is not in place")
    if "다시 시작 실패 " not in app.stderr():
        raise Failure("no debug line for the failed relaunch")
    # Still alive and answering.
    wait_for("the menu to keep answering", lambda: "종료" in titles(item), timeout=10)
    print(f"ok: a release without an executable was swapped in, pid {app.pid} goes on with "
          f"its code and the menu says {RESTART_NOTE!r}")


def run_checks(args):
    build = os.path.realpath(args.build)

    with Desktop(compositor=False) as desk:
        tray_host = desk.spawn("tray-host", [PYTHON, TRAY_HOST, "--tray-host"])
        wait_for("the stand-in panel", lambda: "watching" in tray_host.stdout())
        releases = Releases(desk, build, desk.root)
        apps = os.path.join(desk.root, "apps")
        make_release(build, apps, "0.1.0")
        tmp = os.path.join(desk.root, "tmp")
        os.makedirs(tmp)
        app = desk.spawn("vantrel", [os.path.join(apps, "Vantrel.app", "vantrel")], env={
            "VANTREL_DEBUG": "1",
            "VANTREL_RELEASE_API": releases.api,
            "VANTREL_UPDATE_PUBLIC_KEY": releases.public_key,
            "TMPDIR": tmp,
        })
        wait_for("the old bundle's page", lambda: ready("0.1.0") in app.stderr(), timeout=30)
        item = check_relaunch(desk, releases, app, tray_host, apps, tmp)
        check_failed_relaunch(releases, app, item, apps)


def main():
    return run_test("update and relaunch", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-sign-release"))


if __name__ == "__main__":
    sys.exit(main())
