"""The Wayland backend on a headless sway desktop.

Starts sway headless (as an unprivileged user when run as root: sway refuses root) with the
user's keyboard and mouse on its seat, the built application with the hotkey test page of
pages/hotkeys (which also logs what the clipboard hooks hand it and paints a box in the top-left
corner), and mousepad as a native Wayland client whose text is read through AT-SPI. It shows
that:

- the application chose the Wayland backend and says on standard error that nothing is missing;
- a bound chord (a sway binding the application added) never reaches mousepad and the page's
  hook runs once; an unbound key reaches mousepad; while the page holds the keyboard a bound
  chord reaches the page instead, and once it lets go keys reach mousepad again;
- a pasted shot and a typed shot land exactly with Tab and Return after, the paste's own
  Control-V passing although Control-V is bound; Hangul, emoji with ZWJ and skin tone and
  combining marks are typed exactly, and so are 200 distinct Hangul syllables (time printed);
  a typed shot whose chord's Control and Alt are still held while it is typed lands exactly;
- `__gunShotAt` reports a point inside mousepad's caret rectangle on the screen (AT-SPI's
  window-relative rectangle moved by the window's place in sway's tree);
- a pasted shot into foot, a native Wayland terminal running `cat`, lands exactly with its Tab:
  the terminal's Control+Shift+V, not a literal Control-V, and the debug log names the chord and
  foot's application id;
- a pasted shot into xterm under Xwayland, which pastes only PRIMARY from the keyboard, lands
  exactly with its Tab through Shift+Insert with the text lent to the primary selection, and
  the user's own primary selection text is back afterwards; where the primary selection holds
  what cannot be kept (an image only), the shot is refused: nothing reaches xterm, the debug log
  says why and the shot is reported as not fired, and the primary selection is untouched;
- a copy made in mousepad reaches the page exactly; a copy marked as a password manager's
  secret reaches it as "other" and its text is never asked for; the pasted shot is not
  reported as a copy;
- the overlay is drawn above the windows and passes a click through to the window below
  (a screenshot goes to build/artifacts/); with the panel open (from the status menu) it takes a
  click over the panel's rectangle and passes one beside it, and closed it passes all again;
- the panel's hotkey opens the panel; while open the overlay takes a click over it, not the
  window below; Escape closes it and clicks pass through again; neither key reaches the window;
- once the application has ended, its bound chords reach mousepad again; after a run killed
  outright, the next start unbinds what it left bound.
"""

import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import PYTHON, Failure, run_test, wait_for  # noqa: E402
from menu_host import StatusItem  # noqa: E402
from desktop import make_bundle as make_plain_bundle  # noqa: E402
from test_hotkeys_fire import Check, Reader, check_shot, make_bundle, web_lines  # noqa: E402
from wayland_desktop import Input, WaylandDesktop, as_unprivileged_user  # noqa: E402

TOOLS = ("sway", "swaymsg", "dbus-daemon", "mousepad", "foot", "Xwayland", "xterm")
USER_PRIMARY = "the user's own selection 선택"  # what the user had selected before the shot
PAGE = os.path.join(HERE, "pages", "hotkeys")
BOX = (20, 20, 200, 120)  # the page's box: x, y, width, height
PANEL = {"x": 400, "y": 250, "w": 300, "h": 200}  # the panel's rectangle the page reports
PANEL_CHORD = "ctrl+alt+p"  # the panel's hotkey (id 3) that the page adds
HELD_CHORD = "ctrl+alt+x"  # a second chord of the typed shot 2 that the page adds
# The page's additions: clipboard reports, a box that shows where the overlay paints, and the
# panel's hotkey; the panel, once open, reports its rectangle and takes the keyboard, and Escape
# closes it, as the real page's panel does.
PAGE_SCRIPT = """
BINDINGS.push({ id: 3, key: 35, meta: true, alt: true }, { id: 12, key: 7, meta: true, alt: true });
window.zindle.onCopied((text) => log('e2e copied ' + JSON.stringify(text)));
window.zindle.onCopiedOther(() => log('e2e copied other'));
let panelOpen = false;
document.addEventListener('keydown', (event) => {
  log('e2e key ' + event.key);
  if (event.key === 'Escape' && panelOpen) window.zindle.closePanel();
});
document.addEventListener('mousedown', (event) => log(`e2e click ${event.clientX} ${event.clientY}`));
window.zindle.onPanel((open) => {
  panelOpen = open;
  log('e2e panel ' + open);
  if (!open) return;
  window.zindle.setPanelRect(%s);
  window.zindle.grabKeyboard();
});
""" % json.dumps(PANEL)
HOTKEYS = 11  # the test page's nine, the panel's and Ctrl+Alt+X
PAGE_STYLE = ("<div style='position:fixed;left:%dpx;top:%dpx;width:%dpx;height:%dpx;"
              "background:rgba(255,0,0,0.6)'></div>" % BOX)


class WaylandCheck(Check):
    """The X11 checks' helpers, with keys pressed on the Wayland seat."""

    def __init__(self, desk, app, editor, reader, keyboard):
        super().__init__(desk, app, editor, reader)
        self.keyboard = keyboard

    def key(self, *keys):
        self.keyboard.key(*keys)

    def focus_editor(self):
        if self.desk.kind == "sway":
            self.desk.swaymsg("[app_id=mousepad] focus")


def bundle_with_additions(args, root):
    executable = make_bundle(args.build, args.source, root)
    renderer = os.path.join(root, "bundle", "resources", "web", "renderer")
    with open(os.path.join(renderer, "main.js"), "a", encoding="utf-8") as f:
        f.write(PAGE_SCRIPT)
    index = os.path.join(renderer, "index.html")
    with open(index, encoding="utf-8") as f:
        html = f.read()
    with open(index, "w", encoding="utf-8") as f:
        f.write(html.replace("<body></body>", f"<body>{PAGE_STYLE}</body>"))
    return executable


def start(desk, args, report="vantrel: Wayland session; everything works"):
    keyboard = Input(desk, args.build)
    app = desk.spawn("vantrel", [bundle_with_additions(args, desk.root)],
                     env={"VANTREL_DEBUG": "1"})
    wait_for("the page to bind its hotkeys",
             lambda: web_lines(app, "e2e hotkeys ready") or not app.running(), timeout=30)
    wait_for("the key tap to run with the page's hotkeys",
             lambda: f"단축키 {HOTKEYS}개, 탭 true" in app.stderr() or not app.running(), timeout=10)
    if not app.running():
        raise Failure("the application ended early")
    if report not in app.stderr():
        raise Failure(f"no report {report!r}:\n" + app.stderr())
    editor = desk.spawn("mousepad", ["mousepad", "--disable-server"],
                        env={"GSETTINGS_BACKEND": "memory"})
    reader = Reader(desk)
    wait_for("mousepad's text through AT-SPI", lambda: reader.text() == "", timeout=30)
    print(f"ok: the Wayland backend started and reports: {report}")
    return WaylandCheck(desk, app, editor, reader, keyboard)


def check_keys(check):
    check.key("q")
    check.lands("q", "an unbound key to reach mousepad")
    check.key("shift+a")
    check.logged("e2e next gun", 1, "the hook of Shift+A")
    check.key("w")
    check.lands("w", "the key after the bound chord")
    if len(web_lines(check.app, "e2e next gun")) != 1:
        raise Failure("Shift+A pressed once was reported "
                      f"{len(web_lines(check.app, 'e2e next gun'))} times")
    print("ok: bound Shift+A ran the page's hook once and never reached mousepad; unbound keys "
          "did")


def check_shots(check, shots):
    copies = len(web_lines(check.app, "e2e copied"))
    check_shot(check, shots, "1", "shift+z", "\t", "the pasted shot and its Tab")
    if "발사 붙여넣기" not in check.app.stderr() or "아무도 읽지 않음" in check.app.stderr():
        raise Failure("the pasted shot's log line does not say mousepad read it:\n" +
                      check.app.stderr())
    print("ok: the pasted shot landed exactly with its Tab, its Control-V passing the bound "
          "Control-V")
    check_shot(check, shots, "2", "shift+x", "\n", "the typed shot and its Return")
    print("ok: the typed shot landed exactly with its Return, its Shift+A and Shift+Z passing "
          "although bound")
    check_shot(check, shots, "3", "shift+c", "", "the typed Hangul, emoji and combining marks")
    print("ok: Hangul, emoji with ZWJ and skin tone and combining marks were typed exactly")
    if len(web_lines(check.app, "e2e copied")) != copies:
        raise Failure("the pasted shot was reported as a copy:\n" + check.app.stderr())


def check_held_modifiers(check, shots):
    """A typed shot fired by a chord whose modifiers the hand still holds while its keys go out
    lands exactly: the held Control and Alt do not combine with the typed keys (nor with its
    Return), and letting go of them afterwards changes nothing."""
    fired = len(web_lines(check.app, "e2e fire 2"))
    check.keyboard.down(HELD_CHORD)
    check.logged("e2e fire 2", fired + 1, f"{HELD_CHORD} held to fire the typed shot")
    # The shot's keys go out while Control and Alt stay down, held past the compositor's key
    # repeat delay (600 ms): a held chord fires once.
    time.sleep(1.2)
    check.keyboard.up(HELD_CHORD)
    check.lands(shots["2"]["text"] + "\n", f"the typed shot fired with {HELD_CHORD} held")
    fires = len(web_lines(check.app, "e2e fire 2")) - fired
    if fires != 1:
        raise Failure(f"{HELD_CHORD} held for 1.2 s fired the shot {fires} times")
    print(f"ok: the typed shot fired by {HELD_CHORD}, held for 1.2 s while it was typed, fired "
          "once and landed exactly with its Return")


def window_origin(desk):
    """The top-left corner of mousepad's content on the screen, from sway's tree."""
    def find(node):
        if node.get("app_id") == "mousepad":
            return node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = find(child)
            if found:
                return found
        return None
    node = find(json.loads(desk.swaymsg("-t", "get_tree")))
    return (node["rect"]["x"] + node["window_rect"]["x"],
            node["rect"]["y"] + node["window_rect"]["y"])


def check_caret(check, shots):
    if check.desk.kind == "sway":
        # Floating at a place of its own, so that window and screen coordinates differ.
        check.desk.swaymsg("[app_id=mousepad] floating enable, resize set 700 400, "
                           "move position 300 200")
        time.sleep(0.5)
    for attempt in range(3):
        before = check.reader.read()
        ox, oy = (window_origin(check.desk) if check.desk.kind == "sway"
                  else check.desk.kwin_window_place("mousepad"))
        count = len(check.shots_at())
        check.key("shift+m")
        check.logged("e2e shot at ", count + 1, "the landing report")
        check.lands(shots["5"]["text"], "the shot that reports its landing point")
        x, y = (float(v) for v in check.shots_at()[count])
        targets = [line for line in check.app.stderr().splitlines() if "] 과녁 " in line]
        if "과녁 마우스" in targets[-1]:
            time.sleep(2.2)
            continue
        ex, ey, ew, eh = before["extents"]
        ex, ey = ex + ox, ey + oy
        if not (ex - 1 <= x <= ex + ew + 1 and ey <= y <= ey + eh):
            raise Failure(f"the shot was reported at ({x}, {y}), outside the caret rectangle "
                          f"{[ex, ey, ew, eh]} on the screen (window at {ox}, {oy})")
        print(f"ok: the landing point ({x:.0f}, {y:.0f}) is inside the caret rectangle "
              f"{[ex, ey, ew, eh]} on the screen (mousepad's content at {ox}, {oy})")
        return
    raise Failure("three shots in a row were placed at the pointer:\n" + check.app.stderr())


def check_long_hangul(check, shots):
    start = time.monotonic()
    check.key("shift+b")
    check.lands(shots["4"]["text"], "200 typed Hangul syllables", timeout=30)
    print(f"ok: 200 distinct Hangul syllables typed exactly in {time.monotonic() - start:.2f} s "
          "(hotkey to the last syllable in mousepad)")


def check_clipboard(check):
    copies = len(web_lines(check.app, "e2e copied"))
    check.key("ctrl+a", "ctrl+c")
    check.logged("e2e copied", copies + 1, "mousepad's copy to reach the page")
    reported = web_lines(check.app, "e2e copied")[copies]
    if reported != "e2e copied " + json.dumps(check.expected, ensure_ascii=False):
        raise Failure(f"mousepad's copy reached the page as {reported!r}, expected "
                      f"{check.expected!r}")
    check.key("End")
    check.keyboard.secret("hunter2 비밀")
    check.logged("e2e copied", copies + 2, "the secret copy's report")
    reported = web_lines(check.app, "e2e copied")[copies + 1]
    if reported != "e2e copied other":
        raise Failure(f"the secret copy reached the page as {reported!r}")
    time.sleep(0.5)
    if any(t.startswith("text/") for t in check.keyboard.requests()):
        raise Failure(f"the secret's text was asked for: {check.keyboard.requests()}")
    print("ok: mousepad's copy reached the page exactly; the secret copy reached it as other, "
          "its text never asked for")


def focused_app(desk):
    """The application id (an Xwayland window's WM_CLASS class) of the window that has the
    focus in sway's tree; None if none."""
    def find(node):
        if node.get("focused") and node.get("pid"):
            return node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = find(child)
            if found:
                return found
        return None
    node = find(json.loads(desk.swaymsg("-t", "get_tree")))
    if not node:
        return None
    return node.get("app_id") or node.get("window_properties", {}).get("class")


def start_terminal(desk, name, argv_before_command, env=None):
    """Starts a terminal running `cat` into a file and returns (process, file). Without canonical
    input `cat` gets each byte at once; a pasted Tab or line break reaches the file as it is."""
    path = os.path.join(desk.root, f"{name}.txt")
    open(path, "w").close()
    process = desk.spawn(name, [*argv_before_command, "sh", "-c",
                                f"stty -icanon -echo; exec cat > {path}"], env=env)
    return process, path


def read_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def check_pasted_into_terminal(check, shots, path, app_id, chord="Ctrl+Shift+V"):
    """Shot 1 (pasted, then Tab) fired into the terminal in front lands exactly in the file its
    `cat` writes, with the terminal's chord, which the debug log names."""
    # A key typed first shows that `cat` reads the keys (the shell has run stty).
    check.key("q")
    wait_for("the terminal's cat to read a key", lambda: read_file(path) == "q", timeout=15)
    expected = "q" + shots["1"]["text"] + "\t"
    fired = len(web_lines(check.app, "e2e fire 1"))
    check.key("shift+z")
    check.logged("e2e fire 1", fired + 1, "the page to fire the pasted shot into the terminal")
    try:
        wait_for("the pasted shot in the terminal", lambda: read_file(path) == expected,
                 timeout=10)
    except Failure:
        raise Failure(f"the terminal's cat wrote {read_file(path)!r}, expected {expected!r}:\n"
                      + check.app.stderr())
    line = f"붙여넣기 키 {chord} — {app_id}"
    if line not in check.app.stderr():
        raise Failure(f"the debug log does not say {line!r}:\n" + check.app.stderr())


def check_terminal(check, shots):
    """A pasted shot into foot lands exactly: its application id (from sway's tree) makes it a
    terminal, which pastes with Control+Shift+V; Control+V would put a literal ^V there."""
    desk = check.desk
    desk.swaymsg("workspace 3")
    foot, path = start_terminal(desk, "foot", ["foot"])
    wait_for("foot to have the focus", lambda: focused_app(desk) == "foot", timeout=20)
    check_pasted_into_terminal(check, shots, path, "foot")
    desk.stop(foot)
    desk.swaymsg("workspace 1")
    check.focus_editor()
    print("ok: the pasted shot landed exactly with its Tab in foot (application id \"foot\"), "
          "with Ctrl+Shift+V as the debug log says")


def check_xterm(check, shots):
    desk = check.desk
    desk.swaymsg("workspace 4")
    xterm = check_pasted_into_xterm(check, shots, "XTerm",
                                    lambda: focused_app(desk) == "XTerm")
    desk.stop(xterm)
    desk.swaymsg("workspace 1")
    check.focus_editor()


def check_pasted_into_xterm(check, shots, name, in_front):
    """A pasted shot into xterm under Xwayland lands exactly: xterm pastes only PRIMARY from the
    keyboard, so the text is lent to the primary selection (which Xwayland hands on to X as
    PRIMARY) for its Shift+Insert; the user's own primary selection is back afterwards. Where
    the primary selection holds only an image, which cannot be kept, the shot is refused and
    nothing reaches xterm. `name`: the application's name in the debug log; `in_front`: whether
    xterm is in front. Returns the xterm process, still running."""
    desk = check.desk
    display = wait_for("the compositor's Xwayland", desk.x_display, timeout=20)
    check.keyboard.set_primary(USER_PRIMARY)
    xterm, path = start_terminal(desk, "xterm", ["xterm", "-u8", "-e"],
                                 env={"DISPLAY": display, "LC_ALL": "C.UTF-8"})
    wait_for("xterm to be in front", in_front, timeout=20)
    check_pasted_into_terminal(check, shots, path, name, chord="Shift+Insert (PRIMARY)")
    try:
        wait_for("the user's primary selection back",
                 lambda: check.keyboard.primary() == ("other", USER_PRIMARY), timeout=5)
    except Failure:
        raise Failure(f"the primary selection holds {check.keyboard.primary()!r} after the "
                      f"paste, expected {USER_PRIMARY!r} given back:\n" + check.app.stderr())
    print("ok: the pasted shot landed exactly with its Tab in xterm under Xwayland through "
          "Shift+Insert from the lent primary selection; the user's primary selection is back")

    # What the primary selection holds cannot be given back: no chord that pastes nothing.
    check.keyboard.set_primary_image()
    landed = read_file(path)
    fired = len(web_lines(check.app, "e2e fire 1"))
    refused = check.app.stderr().count("쏘지 못함 — 키를 보내지 못함: 붙여넣기")
    check.key("shift+z")
    check.logged("e2e fire 1", fired + 1, "the page to fire the pasted shot into xterm again")
    wait_for("the shot to be reported as not fired", lambda: check.app.stderr().count(
        "쏘지 못함 — 키를 보내지 못함: 붙여넣기") == refused + 1, timeout=10)
    line = f"PRIMARY를 빌리지 못해 붙여넣지 않음 — {name}"
    if line not in check.app.stderr():
        raise Failure(f"the debug log does not say {line!r}:\n" + check.app.stderr())
    # A key typed now lands right after the first shot: nothing came in between.
    check.key("q")
    wait_for("xterm's cat to read the key", lambda: read_file(path) != landed, timeout=10)
    if read_file(path) != landed + "q":
        raise Failure(f"xterm's cat wrote {read_file(path)!r} after the refused shot, expected "
                      f"{landed + 'q'!r}")
    if check.keyboard.primary() != ("own", "(image)"):
        raise Failure(f"the primary selection was touched: {check.keyboard.primary()!r}")
    print("ok: with an image only in the primary selection the shot into xterm was refused: "
          "nothing reached xterm, the debug log says why, the primary selection is untouched")
    return xterm


def pixels(path, *points):
    """The (r, g, b) of `points` in the PNG at `path`."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    data = image.get_pixels()
    step, stride = image.get_n_channels(), image.get_rowstride()
    return [tuple(data[y * stride + x * step + i] for i in range(3)) for x, y in points]


def check_paused(check):
    """While the page holds the keyboard (the overlay has it) a bound chord, which sway takes,
    is sent on to the page; once the page lets go, keys reach mousepad again."""
    check.key("shift+n")
    check.logged("e2e grabbed", 1, "the page to hold the keyboard")
    # The compositor hands the overlay the keyboard a moment after it asks for it.
    time.sleep(0.5)
    check.key("shift+a")
    check.logged("e2e key A", 1, "the bound chord to reach the page holding the keyboard")
    if len(web_lines(check.app, "e2e next gun")) != 1:
        raise Failure("a bound chord ran the page's hook while the tap was paused")
    check.logged("e2e released", 1, "the page to let go of the keyboard", timeout=15)
    # And hands it back a moment after the page let go.
    time.sleep(0.5)
    check.key("e")
    check.lands("e", "a key to reach mousepad once the page let go of the keyboard")
    print("ok: while the page held the keyboard a bound chord reached the page, sent on by the "
          "shell; afterwards keys reached mousepad again")


def check_drawn(check, args):
    """A screenshot of the output shows the overlay's box drawn over the blue window below; it
    goes to build/artifacts/wayland-<compositor>-overlay.png."""
    desk = check.desk
    shot = os.path.join(desk.root, "overlay.png")
    why_not = desk.screenshot_png(shot)
    if why_not:
        print(f"skip: no screenshot of the overlay under {desk.kind}: {why_not}")
        return
    artifacts = os.path.join(args.build, "artifacts")
    name = f"wayland-{desk.kind}-overlay.png"
    os.makedirs(artifacts, exist_ok=True)
    shutil.copy(shot, os.path.join(artifacts, name))
    inside, outside = pixels(shot, (BOX[0] + 5, BOX[1] + 5), (BOX[0] + BOX[2] + 20, 300))
    # The page's half-transparent red over the blue window, and the window alone beside it.
    if not (inside[0] > 100 and inside[2] < 200 and outside == (0, 0, 255)):
        raise Failure(f"the overlay's box is not drawn over the window: {inside} inside, "
                      f"{outside} outside (screenshot in {artifacts}/{name})")
    print(f"ok: the overlay's box is drawn over the window below (screenshot in "
          f"{artifacts}/{name})")


def check_overlay(check, args):
    desk = check.desk
    desk.swaymsg("workspace 2")
    target = desk.spawn("target", [PYTHON, os.path.abspath(__file__), "target"])
    wait_for("the window below to show", lambda: "mapped" in target.stdout(), timeout=15)
    time.sleep(0.5)
    check_drawn(check, args)
    x, y = BOX[0] + BOX[2] // 2, BOX[1] + BOX[3] // 2
    check.keyboard.click(x, y)
    wait_for("the click to reach the window below the overlay",
             lambda: f"press {x} {y}" in target.stdout(), timeout=10)
    print(f"ok: a click at ({x}, {y}), where the overlay paints its box, reached the window "
          "below")
    check_panel(check, target)
    check_panel_hotkey(check, target)
    desk.swaymsg("workspace 1")


def check_panel_hotkey(check, target):
    """The panel's hotkey opens the panel, and neither it nor the Escape that closes it reaches
    the window below; while open (and holding the keyboard, as the page asks) the overlay takes a
    click over the panel; closed by Escape, it passes clicks through again."""
    app, keyboard = check.app, check.keyboard
    inside = (PANEL["x"] + 120, PANEL["y"] + 60)
    outside = (PANEL["x"] + PANEL["w"] + 100, PANEL["y"] + 60)
    opened, closed = len(web_lines(app, "e2e panel true")), len(web_lines(app, "e2e panel false"))
    clicks = len(web_lines(app, f"e2e click {inside[0]} {inside[1]}"))

    def captures():
        return sum(1 for line in app.stderr().splitlines()
                   if line.startswith("[gun ") and line.endswith("] pass false"))

    keyboard.move(*outside)
    keyboard.key(PANEL_CHORD)
    check.logged("e2e panel true", opened + 1, "the panel's hotkey to open the panel")
    # The compositor hands the overlay the keyboard a moment after the page asks for it.
    time.sleep(0.5)
    captured = captures()
    keyboard.move(*inside)
    wait_for("the overlay to take the mouse over the panel", lambda: captures() > captured,
             timeout=5)
    keyboard.click(*inside)
    check.logged(f"e2e click {inside[0]} {inside[1]}", clicks + 1,
                 "the click on the panel to reach the page")
    keyboard.key("Escape")
    check.logged("e2e panel false", closed + 1, "Escape to close the panel")
    if f"press {inside[0]} {inside[1]}" in target.stdout():
        raise Failure("the click on the open panel also reached the window below")
    # The chord's modifiers reach the window in front as they go down, as on any desktop.
    keys = [line for line in target.stdout().splitlines() if line.startswith("key ") and
            not line.split()[1].startswith(("Control_", "Alt_", "Shift_", "Super_", "Meta_"))]
    time.sleep(0.5)
    keyboard.click(*inside)
    wait_for("the click where the panel was to reach the window below",
             lambda: f"press {inside[0]} {inside[1]}" in target.stdout(), timeout=5)
    if keys:
        raise Failure(f"the window below got keys meant for the panel: {keys}")
    print(f"ok: {PANEL_CHORD} opened the panel; the overlay took a click over it; Escape closed "
          "it and clicks passed through again; neither the hotkey nor Escape reached the window "
          "below")


def check_panel(check, target):
    """With the panel open, a click over its rectangle reaches the page and one beside it the
    window below; closed, the overlay passes everything through again."""
    app, keyboard = check.app, check.keyboard
    inside = (PANEL["x"] + 100, PANEL["y"] + 100)
    outside = (PANEL["x"] + PANEL["w"] + 100, PANEL["y"] + 100)

    def passes(value):
        return sum(1 for line in app.stderr().splitlines()
                   if line.startswith("[gun ") and line.endswith(f"] pass {value}"))

    item = StatusItem(check.desk.env["DBUS_SESSION_BUS_ADDRESS"], app.pid)
    try:
        wait_for("the status item on the session bus", item.find, timeout=20)
        keyboard.move(*outside)
        item.click("무기고")
        check.logged("e2e panel true", 1, "the panel to open")
        time.sleep(0.3)
        captured = passes("false")
        keyboard.move(*inside)
        wait_for("the overlay to take the mouse over the panel",
                 lambda: passes("false") > captured, timeout=5)
        keyboard.click(*inside)
        check.logged(f"e2e click {inside[0]} {inside[1]}", 1, "the click on the panel to reach "
                     "the page")
        released = passes("true")
        keyboard.move(*outside)
        wait_for("the overlay to let the mouse go beside the panel",
                 lambda: passes("true") > released, timeout=5)
        # The surface takes its new input region with its next frame; the compositor picks the
        # surface under the pointer again when the pointer moves, as a hand on a mouse goes on
        # moving: the click comes a moment later and a few pixels further on.
        time.sleep(0.3)
        beside = (outside[0] + 5, outside[1])
        keyboard.click(*beside)
        wait_for("the click beside the panel to reach the window below",
                 lambda: f"press {beside[0]} {beside[1]}" in target.stdout(), timeout=5)
        item.click("무기고")
        check.logged("e2e panel false", 1, "the panel to close")
        time.sleep(0.3)
        keyboard.click(*inside)
        wait_for("the click where the panel was to reach the window below",
                 lambda: f"press {inside[0]} {inside[1]}" in target.stdout(), timeout=5)
    finally:
        item.close()
    clicks = web_lines(app, "e2e click ")
    if clicks != [f"e2e click {inside[0]} {inside[1]}"]:
        raise Failure(f"the page got clicks {clicks}, expected only the one on its panel")
    print("ok: with the panel open the overlay took a click over the panel and passed one beside "
          "it to the window below; closed, it passed everything through")


def check_unbound_on_exit(check):
    check.desk.stop(check.app)
    check.focus_editor()
    check.key("shift+a")
    check.lands("A", "a chord bound before to reach mousepad once the application ended")
    print("ok: once the application ended its bindings were gone")


IDLE_PAGE = {"renderer/index.html": """<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
window.webkit.messageHandlers.gun.postMessage({ type: 'log', text: 'e2e idle ready' });
</script></body></html>
"""}


def check_killed_run(check, args):
    """A run killed outright leaves its bindings behind; the next start takes them away, even
    when it binds nothing itself."""
    desk = check.desk
    app = desk.spawn("vantrel-killed", [bundle_with_additions(args, os.path.join(desk.root,
                                                                                   "again"))],
                     env={"VANTREL_DEBUG": "1"})
    wait_for("the page to bind its hotkeys", lambda: web_lines(app, "e2e hotkeys ready"),
             timeout=30)
    wait_for("the key tap to run", lambda: f"단축키 {HOTKEYS}개, 탭 true" in app.stderr(), timeout=10)
    app.popen.kill()
    app.popen.wait()
    idle = desk.spawn("vantrel-idle", [make_plain_bundle(args.build, os.path.join(desk.root,
                                                                                   "idle"),
                                                         IDLE_PAGE)],
                      env={"VANTREL_DEBUG": "1"})
    wait_for("the second start's page", lambda: "[web] e2e idle ready" in idle.stderr(),
             timeout=30)
    time.sleep(0.5)
    check.focus_editor()
    check.key("shift+a")
    check.lands("A", "a chord the killed run had bound to reach mousepad after the next start")
    desk.stop(idle)
    print("ok: the chords a killed run had bound were unbound by the next start")


def run_checks(args):
    with open(os.path.join(PAGE, "shots.json"), encoding="utf-8") as f:
        shots = json.load(f)
    with WaylandDesktop("sway", xwayland=True) as desk:
        check = start(desk, args)
        check_keys(check)
        check_paused(check)
        check_shots(check, shots)
        check_held_modifiers(check, shots)
        check_caret(check, shots)
        check_long_hangul(check, shots)
        check_clipboard(check)
        check_terminal(check, shots)
        check_xterm(check, shots)
        check_overlay(check, args)
        check_unbound_on_exit(check)
        check_killed_run(check, args)


def _target(fullscreen=False):
    """A plain blue window that prints "mapped" once shown, "press X Y" for each click and
    "key NAME" for each key."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, Gtk
    window = Gtk.Window(title="target")
    window.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(0, 0, 1, 1))
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    window.add_events(Gdk.EventMask.KEY_PRESS_MASK)
    window.connect("button-press-event",
                   lambda _w, e: print(f"press {int(e.x)} {int(e.y)}", flush=True))
    window.connect("key-press-event",
                   lambda _w, e: print(f"key {Gdk.keyval_name(e.keyval)}", flush=True))
    window.connect("map-event", lambda *_: print("mapped", flush=True))
    window.connect("destroy", Gtk.main_quit)
    if fullscreen:
        window.fullscreen()
    window.show_all()
    Gtk.main()


def main():
    if sys.argv[1:2] == ["target"]:
        _target(fullscreen=sys.argv[2:] == ["fullscreen"])
        return 0
    status = as_unprivileged_user()
    if status is not None:
        return status
    return run_test("Wayland on sway", run_checks, tools=TOOLS,
                    executables=("vantrel", "vantrel-test-wayland-input"))


if __name__ == "__main__":
    sys.exit(main())
