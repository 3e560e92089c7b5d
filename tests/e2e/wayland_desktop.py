"""A private headless Wayland desktop for end-to-end tests.

`WaylandDesktop` is a `Desktop` (desktop.py) whose screen is a headless Wayland compositor
instead of Xvfb: sway (wlroots, with its IPC socket) or weston. It has its own session bus,
runtime directory and HOME, and no X display. `keyboard()` starts the user's keyboard and
mouse on the seat (wayland_input.cpp), which a headless seat otherwise lacks.

Compositors refuse to run as root (sway) or are not meant to: `as_unprivileged_user` runs the
whole test again as a system user made for it, when started as root.
"""

import glob
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import PYTHON, Desktop, Failure, wait_for  # noqa: E402

TEST_USER = "vantrel-e2e"
WIDTH, HEIGHT = 1280, 800


def _readable_by(user, path):
    return subprocess.run(["test", "-r", path], user=user.pw_uid, group=user.pw_gid,
                          extra_groups=[]).returncode == 0


def _staged(user, build, source):
    """Copies of what the tests use of `build` and `source`, in a folder `user` can read (a
    clone under root's home cannot be): (build, source, folder)."""
    folder = tempfile.mkdtemp(prefix="vantrel-e2e-stage-")
    staged_build = os.path.join(folder, "build")
    staged_source = os.path.join(folder, "source")
    os.makedirs(staged_build)
    for name in ("vantrel", "vantrel-notify", "vantrel-test-wayland-input"):
        if os.path.exists(os.path.join(build, name)):
            shutil.copy2(os.path.join(build, name), staged_build)
    shutil.copytree(os.path.join(build, "resources"), os.path.join(staged_build, "resources"))
    for part in ("tests/e2e", "web/renderer", "bench"):
        shutil.copytree(os.path.join(source, part), os.path.join(staged_source, part),
                        ignore=shutil.ignore_patterns("__pycache__"))
    subprocess.run(["chown", "-R", f"{user.pw_uid}:{user.pw_gid}", folder], check=True)
    os.chmod(folder, 0o755)
    return staged_build, staged_source, folder


def as_unprivileged_user():
    """As root: runs this test again as TEST_USER (made if missing) and returns its exit
    status; otherwise None, and the test goes on as it is. Where that user cannot read the
    build or the sources, it runs on copies of them (screenshots still go to the build's
    artifacts folder)."""
    if os.geteuid() != 0:
        return None
    try:
        user = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", TEST_USER], check=True)
        user = pwd.getpwnam(TEST_USER)
    argv = [os.path.abspath(sys.argv[0]), *sys.argv[1:]]
    options = {name: argv.index(name) + 1 for name in ("--build", "--source")
               if name in argv[:-1]}
    for index in options.values():
        argv[index] = os.path.abspath(argv[index])
    build = argv[options["--build"]] if "--build" in options else None
    source = argv[options["--source"]] if "--source" in options else None
    folder = None
    if build and source and not (_readable_by(user, os.path.join(build, "vantrel")) and
                                 _readable_by(user, argv[0])):
        staged_build, staged_source, folder = _staged(user, build, source)
        argv[0] = os.path.join(staged_source, os.path.relpath(argv[0], source))
        argv[options["--build"]] = staged_build
        argv[options["--source"]] = staged_source
    elif build:
        # The screenshots go to the build's artifacts folder, which that user may not write.
        artifacts = os.path.join(build, "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        os.chown(artifacts, user.pw_uid, user.pw_gid)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "HOME": "/nonexistent"}
    for key in ("VANTREL_E2E_KEEP", "VANTREL_E2E_ARTIFACTS"):
        if key in os.environ:
            env[key] = os.environ[key]
    try:
        status = subprocess.run([sys.executable, *argv], env=env, user=user.pw_uid,
                                group=user.pw_gid, extra_groups=[], cwd="/").returncode
    finally:
        if folder:
            # The screenshots, where the build keeps them.
            staged = os.path.join(folder, "build", "artifacts")
            if os.path.isdir(staged):
                shutil.copytree(staged, os.path.join(build, "artifacts"), dirs_exist_ok=True)
            shutil.rmtree(folder, ignore_errors=True)
    return status


class Input:
    """The user's keyboard (us keymap) and mouse on the seat."""

    def __init__(self, desk, build):
        self.process = desk.spawn("input", [os.path.join(build, "vantrel-test-wayland-input")],
                                  stdin=subprocess.PIPE)
        self.stdout = open(self.process.stdout_path, "rb")
        self._answer("the keyboard to start", b"ready")

    def _line(self, what):
        line = b""
        deadline = time.monotonic() + 10
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or not self.process.running():
                raise Failure(f"no answer for {what}\n" + self.process.describe())
            chunk = self.stdout.readline()
            if not chunk:
                time.sleep(0.01)
            line += chunk
        return line.strip()

    def _answer(self, what, expected=b"ok"):
        while True:
            line = self._line(what)
            # What the clipboard's readers asked for comes between the answers.
            if not line.startswith(b"served "):
                break
        if line != expected:
            raise Failure(f"{what}: {line.decode()}")

    def requests(self):
        """The clipboard types asked of `secret` so far."""
        return [line[len("served "):] for line in self.process.stdout().splitlines()
                if line.startswith("served ")]

    def _send(self, command):
        self.process.popen.stdin.write(command.encode() + b"\n")
        self.process.popen.stdin.flush()
        self._answer(command)

    def key(self, *chords):
        for chord in chords:
            self._send(f"key {chord}")

    def down(self, chord):
        """Presses the chord's modifiers and key and holds them."""
        self._send(f"down {chord}")

    def up(self, chord):
        """Lets go of the chord's key, then of its modifiers one by one."""
        self._send(f"up {chord}")

    def move(self, x, y):
        self._send(f"move {x} {y}")

    def click(self, x, y):
        self._send(f"click {x} {y}")

    def secret(self, text):
        """Owns the clipboard with `text` marked as a password manager's secret."""
        self._send(f"secret {text}")

    def set_primary(self, text):
        """Owns the primary selection with `text`."""
        self._send(f"primary {text}")

    def set_primary_image(self):
        """Owns the primary selection with an image only, which has no text to keep."""
        self._send("primary-image")

    def primary(self):
        """What the primary selection holds: ("other", text) from another client, ("own", text)
        while it is still this helper's, or (None, None) when it holds nothing."""
        self.process.popen.stdin.write(b"getprimary\n")
        self.process.popen.stdin.flush()
        while True:
            line = self._line("getprimary").decode()
            if not line.startswith("served "):
                break
        self._answer("getprimary")
        if line == "primary-none":
            return None, None
        if line.startswith("primary-own "):
            return "own", line[len("primary-own "):]
        if line.startswith("primary "):
            return "other", line[len("primary "):]
        raise Failure(f"getprimary: {line}")


class WaylandDesktop(Desktop):
    def __init__(self, compositor="sway", accessibility=True, grants=(), screenshots=False,
                 xwayland=False):
        """`grants`: under KWin, the executables whose desktop entries grant KDE's fake input.
        `screenshots`: under KWin, composite with OpenGL (software rendering where there is no
        GPU), which its screenshot effect needs, and grant the tests' Python its screenshot
        interface. `xwayland`: under sway and KWin, start Xwayland (`x_display` names it)."""
        self.kind = compositor
        self.xwayland = xwayland
        self.grants = grants
        self.screenshots = screenshots
        super().__init__(width=WIDTH, height=HEIGHT, compositor=False,
                         accessibility=accessibility)
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self.screenshot_python = os.path.join(self.root, "screenshots", "python3")

    def start(self):
        self._start_bus()
        if self.kind == "sway":
            config = os.path.join(self.root, "sway.conf")
            with open(config, "w") as f:
                f.write(f"xwayland {'enable' if self.xwayland else 'disable'}\n"
                        f"output HEADLESS-1 resolution {WIDTH}x{HEIGHT}\n"
                        "default_border none\nfocus_follows_mouse no\n")
            self.server = self.spawn("sway", ["sway", "-c", config],
                                     env={"WLR_BACKENDS": "headless",
                                          "WLR_LIBINPUT_NO_DEVICES": "1",
                                          "WLR_RENDERER": "pixman"})
        elif self.kind == "kwin":
            applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
            os.makedirs(applications, exist_ok=True)
            for i, executable in enumerate(self.grants):
                with open(os.path.join(applications, f"granted-{i}.desktop"), "w") as f:
                    f.write(f"[Desktop Entry]\nType=Application\nName=granted {i}\n"
                            f"Exec={executable}\nNoDisplay=true\n"
                            "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
            if self.screenshots:
                # KWin hands out screenshots only to an executable whose desktop entry names the
                # interface, and reads the first entry whose Exec is the caller's executable:
                # Python itself has an entry of its own, so the screenshots are taken by a copy
                # of the interpreter that only this entry names.
                os.makedirs(os.path.dirname(self.screenshot_python))
                shutil.copy(os.path.realpath(PYTHON), self.screenshot_python)
                with open(os.path.join(applications, "screenshots.desktop"), "w") as f:
                    f.write("[Desktop Entry]\nType=Application\nName=screenshots\n"
                            f"Exec={self.screenshot_python}\nNoDisplay=true\n"
                            "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
            self.run(["kbuildsycoca5"], timeout=60)
            # A plain copy: the installed binary carries a file capability that a container's
            # bounding set may not hold, and then cannot be executed.
            kwin = os.path.join(self.root, "kwin", "kwin_wayland")
            os.makedirs(os.path.dirname(kwin))
            shutil.copy("/usr/bin/kwin_wayland", kwin)
            self.server = self.spawn(
                "kwin", [kwin, "--virtual", "--width", str(WIDTH), "--height", str(HEIGHT),
                         "--no-lockscreen", "--socket", "wayland-1",
                         *(["--xwayland"] if self.xwayland else [])],
                       env={"XDG_CURRENT_DESKTOP": "KDE",
                            # The screenshot effect runs only where KWin composites with OpenGL.
                            **({"KWIN_COMPOSE": "O2", "LIBGL_ALWAYS_SOFTWARE": "1"}
                               if self.screenshots else {"KWIN_COMPOSE": "Q"}),
                            # What scripts print (kwin_window_place below) reaches the log.
                            "QT_LOGGING_RULES": "kwin_scripting.debug=true"})
        else:
            self.spawn("weston", ["weston", "--backend=headless-backend.so", "--socket=wayland-1",
                                  f"--width={WIDTH}", f"--height={HEIGHT}", "--idle-time=0"])
        sockets = wait_for(f"{self.kind} to open its socket", lambda: [
            s for s in glob.glob(os.path.join(self.runtime, "wayland-*"))
            if not s.endswith(".lock")], timeout=20)
        self.env["WAYLAND_DISPLAY"] = os.path.basename(sockets[0])
        if self.kind == "sway":
            ipc = wait_for("sway's IPC socket",
                           lambda: glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock")))
            self.env["SWAYSOCK"] = ipc[0]
        self.env["GDK_BACKEND"] = "wayland"
        # What bus-activated services (the accessibility bus) see.
        self.run(["dbus-update-activation-environment",
                  f"WAYLAND_DISPLAY={self.env['WAYLAND_DISPLAY']}"])

    def x_display(self):
        """The X display of the compositor's Xwayland (":N"): the one whose lock file holds the
        compositor's process id, which reserved it; None while there is none."""
        for lock in glob.glob("/tmp/.X*-lock"):
            try:
                with open(lock) as f:
                    pid = int(f.read().strip("\0 \n") or 0)
            except (OSError, ValueError):
                continue
            if pid == self.server.pid:
                return ":" + os.path.basename(lock)[len(".X"):-len("-lock")]
        return None

    def kwin_window_place(self, resource):
        """The top-left corner of the content of the window of `resource` (its class) as KWin
        places it, asked of KWin through a script of its own."""
        place = self.kwin_print(
            "workspace.clientList().filter(function (w) {\n"
            f"  return w.resourceClass == '{resource}';\n"
            "}).map(function (w) {\n"
            "  return w.bufferGeometry.x + ' ' + w.bufferGeometry.y;\n"
            "}).join(' ')")
        x, y = place.split()[:2]
        return float(x), float(y)

    def kwin_active_class(self):
        """The resource class of KWin's active window ("" when none), asked of KWin through a
        script of its own."""
        return self.kwin_print("workspace.activeClient ? String(workspace.activeClient"
                               ".resourceClass) : ''")

    def kwin_print(self, expression):
        """What the JavaScript `expression` gives in a KWin script, as a string."""
        script = os.path.join(self.root, "print.js")
        marker = f"print-{time.monotonic_ns()}"
        with open(script, "w") as f:
            f.write(f"print('{marker} ' + ({expression}) + ' {marker}');\n")
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                  "/Scripting", "--method", "org.kde.kwin.Scripting.loadScript", script, marker])
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                  "/Scripting", "--method", "org.kde.kwin.Scripting.start"])
        kwin = next(p for p in self.processes if p.name == "kwin")

        pattern = re.compile(re.escape(marker) + " (.*) " + re.escape(marker))

        def printed():
            found = pattern.search(kwin.stderr())
            return [found.group(1)] if found else None
        value = wait_for("KWin's answer", printed, timeout=10)[0]
        self.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                  "/Scripting", "--method", "org.kde.kwin.Scripting.unloadScript", marker])
        return value

    def swaymsg(self, *args):
        return self.run(["swaymsg", *args])

    def screenshot_png(self, path):
        """A PNG of the output at `path`: through grim under sway, through KWin's screenshot
        interface under KWin started with `screenshots`. None when taken, else why not."""
        if self.kind == "sway":
            if not any(os.access(os.path.join(d, "grim"), os.X_OK)
                       for d in self.env["PATH"].split(":")):
                return "grim is not installed"
            self.run(["grim", path])
            return None
        if self.kind == "kwin":
            if not self.screenshots:
                return "KWin was started without its screenshot interface granted"
            out = self.run([self.screenshot_python, os.path.abspath(__file__), "kwin-screenshot",
                            path], timeout=30)
            return out.strip() or None
        return f"{self.kind} offers no screenshot interface to its clients"


def _kwin_screenshot(path):
    """Writes a PNG of KWin's workspace to `path`, through KWin's screenshot interface on the
    session bus; prints why not where KWin does not offer that interface."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(write_end)
    os.close(write_end)
    try:
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, 0)),
            GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
    except GLib.Error as error:
        if Gio.DBusError.get_remote_error(error) != "org.freedesktop.DBus.Error.UnknownObject":
            raise
        os.close(read_end)
        print("KWin has no screenshot interface: its screenshot effect runs only where it "
              "composites with OpenGL")
        return
    try:
        # KWin writes the image once the call has answered; the end comes when its copy of
        # the pipe closes, so ours goes first.
        for fd in fds.steal_fds():
            os.close(fd)
        image = reply.unpack()[0]
        chunks = []
        while chunk := os.read(read_end, 1 << 20):
            chunks.append(chunk)
    finally:
        os.close(read_end)
    data = b"".join(chunks)
    width, height, stride = image["width"], image["height"], image["stride"]
    # QImage's ARGB32 formats: B, G, R, A in memory; the screen is opaque.
    if image.get("type") != "raw" or image.get("format") not in (4, 5, 6) or \
            len(data) < stride * height:
        raise Failure(f"KWin's screenshot is not what was expected: {image}, {len(data)} "
                      "bytes")
    rgba = bytearray(data[:stride * height])
    rgba[0::4], rgba[2::4] = data[2:stride * height:4], data[0:stride * height:4]
    GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB,
                                    True, 8, width, height, stride).savev(path, "png", [], [])


if __name__ == "__main__":
    if sys.argv[1:2] == ["kwin-screenshot"]:
        _kwin_screenshot(sys.argv[2])
