"""One Vantrel per user, and a command line that answers at once.

Starts the built application from a copy of its bundle whose page is a small test page, on a
private Xvfb desktop with its own session bus, and shows that:

- "--help", "-h" and "--version" print the usage or "vantrel <version>" and exit 0, and an unknown
  option or argument prints the usage on standard error and exits 2, all without a display or a
  session bus, and on the desktop beside a running Vantrel without disturbing it;
- with a session bus, the first start owns the name "dev.orrinlake.vantrel"; a second start
  exits 0 with one line on standard output, and the first opens its panel (the page's
  __gunPanel(true)); a third start leaves the panel open rather than closing it; only one
  process of the bundle runs throughout, the one that owns the name;
- once the running one is killed, the next start owns the name and runs;
- the running instance answers only "OpenPanel" without arguments; other calls are refused;
- without a session bus, a lock file in $XDG_RUNTIME_DIR (or, without one, in the user's cache
  folder) plays the name's part: a second start exits 0 with its line, and after the first is
  killed the next start runs; a link planted in the lock's place is not followed.
"""

import os
import re
import signal
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Desktop, Failure, run_test, wait_for  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

TOOLS = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon")
NAME = "dev.orrinlake.vantrel"
OPENED = "vantrel: already running; opened its panel\n"
RUNNING = "vantrel: already running\n"

PAGE = """<!doctype html>
<html>
<head><meta charset="utf-8"></head>
<body>
<script>
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
window.zindle.onPanel((open) => log('e2e panel ' + open));
log('e2e ready');
</script>
</body>
</html>
"""


def web_lines(app):
    return [line[len("[web] "):] for line in app.stderr().split("\n") if line.startswith("[web] ")]


def run_once(argv, env, timeout=30):
    """Runs `argv` to its end; (status, stdout, stderr). A start that does not end in `timeout`
    seconds is killed and fails."""
    try:
        result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(argv)} was still running after {timeout} s") from None
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            result.stderr.decode("utf-8", "replace"))


def processes_of(executable):
    """Process ids whose program is `executable`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == executable:
                found.append(int(entry))
        except OSError:
            pass
    return found


def session_bus(desk):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(desk.env["DBUS_SESSION_BUS_ADDRESS"], flags,
                                                   None, None)


def call(desk, name, path, interface, method, args=None):
    """The reply of one method call on the desktop's session bus; raises GLib.Error."""
    bus = session_bus(desk)
    try:
        return bus.call_sync(name, path, interface, method, args, None,
                             Gio.DBusCallFlags.NO_AUTO_START, 10000, None).unpack()
    finally:
        bus.close_sync(None)


def name_owner_pid(desk):
    try:
        return call(desk, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", GLib.Variant("(s)", (NAME,)))[0]
    except GLib.Error:
        return None


def start_first(desk, bundle, name, env=None):
    app = desk.spawn(name, [bundle], env=env)
    wait_for(f"the page of {name} to run",
             lambda: "e2e ready" in web_lines(app) or not app.running(), timeout=30)
    if not app.running():
        raise Failure(f"{name} ended at start")
    return app


def kill(app):
    os.kill(app.pid, signal.SIGKILL)
    app.popen.wait()


def check_command_line(bundle, version, env, where):
    usage_start = "usage: vantrel [--help | --version]\n"
    cases = (
        (["--help"], 0, lambda out: out.startswith(usage_start), lambda err: err == ""),
        (["-h"], 0, lambda out: out.startswith(usage_start), lambda err: err == ""),
        (["--version"], 0, lambda out: out == f"vantrel {version}\n", lambda err: err == ""),
        (["--bogus"], 2, lambda out: out == "",
         lambda err: err.startswith("vantrel: unknown option '--bogus'\n" + usage_start)),
        (["panel"], 2, lambda out: out == "",
         lambda err: err.startswith("vantrel: unexpected argument 'panel'\n" + usage_start)),
    )
    for arguments, status, out_ok, err_ok in cases:
        got, out, err = run_once([bundle] + arguments, env, timeout=10)
        if got != status or not out_ok(out) or not err_ok(err):
            raise Failure(f"vantrel {' '.join(arguments)} {where}: exit {got}, stdout {out!r}, "
                          f"stderr {err!r}")
    print(f"ok: --help, -h and --version answer with status 0, an unknown option or argument with "
          f"the usage on standard error and status 2, {where}")


def check_on_the_bus(desk, bundle, version):
    first = start_first(desk, bundle, "vantrel-first")
    wait_for("the first start to own the bus name", lambda: name_owner_pid(desk) == first.pid,
             timeout=10)

    check_command_line(bundle, version, desk.env, "beside a running Vantrel")

    # Other processes of the session reach only the one method, without arguments.
    for method, args in (("OpenPanel", GLib.Variant("(s)", ("now",))), ("ClosePanel", None),
                         ("Quit", None)):
        try:
            call(desk, NAME, "/dev/orrinlake/vantrel", "dev.orrinlake.vantrel.Instance", method,
                 args)
        except GLib.Error as error:
            # Refused by the running instance itself, not for want of someone to ask.
            if "UnknownMethod" in error.message or "InvalidArgs" in error.message:
                continue
            raise Failure(f"{method} {args} failed otherwise: {error.message}") from None
        raise Failure(f"the running instance answered {method} {args}")
    if any(line.startswith("e2e panel") for line in web_lines(first)) or not first.running():
        raise Failure("a refused call reached the running instance")
    print("ok: the running instance refuses every call but OpenPanel without arguments")

    status, out, err = run_once([bundle], desk.env)
    if (status, out, err) != (0, OPENED, ""):
        raise Failure(f"a second start: exit {status}, stdout {out!r}, stderr {err!r}; wanted exit "
                      f"0 and only {OPENED!r}")
    wait_for("the first to open its panel", lambda: "e2e panel true" in web_lines(first),
             timeout=10)
    status, out, _ = run_once([bundle], desk.env)
    if (status, out) != (0, OPENED):
        raise Failure(f"a third start: exit {status}, stdout {out!r}")
    panel = [line for line in web_lines(first) if line.startswith("e2e panel")]
    if panel != ["e2e panel true"]:
        raise Failure(f"after two later starts the page heard {panel}, wanted the panel opened "
                      f"once and never closed")
    running = processes_of(os.path.realpath(bundle))
    if running != [first.pid] or name_owner_pid(desk) != first.pid:
        raise Failure(f"processes of the bundle {running}, the name's owner "
                      f"{name_owner_pid(desk)}; wanted only the first, {first.pid}")
    print("ok: a later start opens the running one's panel (never closes it) and exits 0 with one "
          "line; only the first runs and owns the name")

    kill(first)
    after = start_first(desk, bundle, "vantrel-after")
    wait_for("the next start to own the bus name", lambda: name_owner_pid(desk) == after.pid,
             timeout=10)
    desk.stop(after)
    print("ok: once the running one is killed, the next start owns the name and runs")


def check_lock(desk, bundle, runtime, lock):
    """Without a session bus, with XDG_RUNTIME_DIR set to `runtime`: the lock file `lock`."""
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(desk.root, "no-bus"),
              "XDG_RUNTIME_DIR": runtime}
    env = dict(desk.env, **no_bus)
    first = start_first(desk, bundle, f"vantrel-lock-{bool(runtime)}", env=no_bus)
    info = os.lstat(lock)
    if not stat.S_ISREG(info.st_mode) or stat.S_IMODE(info.st_mode) != 0o600 \
            or info.st_uid != os.geteuid():
        raise Failure(f"the lock {lock} is {oct(info.st_mode)}, owned by {info.st_uid}; wanted a "
                      f"plain file 0600 of this user")
    status, out, err = run_once([bundle], env)
    if (status, out, err) != (0, RUNNING, ""):
        raise Failure(f"a second start without a bus: exit {status}, stdout {out!r}, stderr "
                      f"{err!r}; wanted exit 0 and only {RUNNING!r}")
    running = processes_of(os.path.realpath(bundle))
    if running != [first.pid]:
        raise Failure(f"processes of the bundle {running}, wanted only {first.pid}")
    kill(first)
    after = start_first(desk, bundle, f"vantrel-lock-after-{bool(runtime)}", env=no_bus)
    desk.stop(after)
    print(f"ok: without a session bus the lock {os.path.relpath(lock, desk.root)} keeps a second "
          f"start out (exit 0, one line), and once the first is killed the next start runs")


def check_lock_link(desk, bundle, lock):
    """A link planted where the lock goes is never followed: the start runs and says so."""
    os.makedirs(os.path.dirname(lock), exist_ok=True)
    target = os.path.join(desk.root, "link-target")
    os.symlink(target, lock)
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(desk.root, "no-bus"),
              "XDG_RUNTIME_DIR": ""}
    app = start_first(desk, bundle, "vantrel-lock-link", env=no_bus)
    told = f"vantrel: cannot use the instance lock {lock} ("
    if not any(line.startswith(told) for line in app.stderr().split("\n")):
        raise Failure(f"with a link as the lock standard error says {app.stderr()!r}")
    if os.path.lexists(target):
        raise Failure("the link planted as the lock was followed")
    desk.stop(app)
    os.remove(lock)
    print("ok: a link in the lock's place is not followed; the start runs and says why it cannot "
          "check for another Vantrel")


def run_checks(args):
    with open(os.path.join(args.source, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(vantrel VERSION ([0-9.]+)", f.read()).group(1)

    with Desktop() as desk:
        bundle = desktop.make_bundle(args.build, os.path.join(desk.root, "bundle"),
                                     {"renderer/index.html": PAGE})
        # Nothing but a search path and a home: no display, no session bus.
        bare = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": desk.home,
                "LANG": "C.UTF-8"}
        check_command_line(bundle, version, bare, "without a display or a session bus")
        check_on_the_bus(desk, bundle, version)
        runtime = desk.env["XDG_RUNTIME_DIR"]
        check_lock(desk, bundle, runtime, os.path.join(runtime, NAME + ".lock"))
        cache = os.path.join(desk.env["XDG_CACHE_HOME"], NAME)
        check_lock_link(desk, bundle, os.path.join(cache, NAME + ".lock"))
        check_lock(desk, bundle, "", os.path.join(cache, NAME + ".lock"))


def main():
    return run_test("single instance and command line", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
