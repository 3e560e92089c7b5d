"""Helper programs of the desktop matrix, run on its private desktop.

    matrix_tools.py atspi          the AT-SPI reader: one JSON request per line on standard
                                   input, one JSON answer per line on standard output
    matrix_tools.py record FILE    puts its terminal in raw mode and appends every byte it
                                   receives to FILE (what a shell would have been given)
    matrix_tools.py keyboard       exits 0 when no client holds the keyboard, 1 when one does
    matrix_tools.py grab CHORD     holds a passive grab of CHORD (for example ctrl+alt+g), as a
                                   desktop's own shortcut would, and prints "grabbed" once it holds

Requests of the reader, each answered with an object ("error" on failure) that carries the
request's "id":

    {"op": "text", "pid": P}           the focused editable text of the application with process
                                       id P: "text", "caret", "role", and "at" and "before", the
                                       screen rectangles of the characters at and before the
                                       caret (null where the application gives none)
    {"op": "caret", "pid": P}          the same of P's focused element that has text, editable or
                                       not (a terminal's screen)
    {"op": "fields", "pid": P}         every single-line entry of P: [{"name", "text"}]
    {"op": "focus", "pid": P, "name": N}
                                       gives the keyboard focus to P's element named N
"""

import ctypes
import json
import os
import sys


# ---- the AT-SPI reader ----

def _atspi_reader():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    Atspi.set_timeout(3000, 15000)  # a busy application answers nothing rather than hang
    roles_text = {Atspi.Role.TEXT, Atspi.Role.ENTRY, Atspi.Role.PARAGRAPH,
                  Atspi.Role.DOCUMENT_TEXT, Atspi.Role.PASSWORD_TEXT}
    apps = {}
    found = {}

    def app_of(pid):
        app = apps.get(pid)
        if app is not None:
            try:
                app.get_role()
                return app
            except Exception:  # noqa: BLE001 - the application went away
                apps.pop(pid, None)
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            try:
                if child is not None and child.get_process_id() == pid:
                    apps[pid] = child
                    return child
            except Exception:  # noqa: BLE001
                continue
        return None

    def walk(node, depth=0):
        if node is None or depth > 60:
            return
        yield node
        try:
            count = node.get_child_count()
        except Exception:  # noqa: BLE001
            return
        for i in range(min(count, 400)):
            try:
                child = node.get_child_at_index(i)
            except Exception:  # noqa: BLE001
                continue
            yield from walk(child, depth + 1)

    def states(node):
        return node.get_state_set()

    def editable_text(node):
        try:
            return (node.get_role() in roles_text and "Text" in node.get_interfaces()
                    and states(node).contains(Atspi.StateType.EDITABLE))
        except Exception:  # noqa: BLE001
            return False

    def focused_text(pid):
        cached = found.get(pid)
        if cached is not None:
            try:
                if states(cached).contains(Atspi.StateType.FOCUSED):
                    return cached
            except Exception:  # noqa: BLE001
                pass
        app = app_of(pid)
        if app is None:
            return None
        first = None
        for node in walk(app):
            if editable_text(node):
                if states(node).contains(Atspi.StateType.FOCUSED):
                    found[pid] = node
                    return node
                first = first or node
        if first is not None:
            found[pid] = first
        return first

    def rect_of(node, offset):
        rect = Atspi.Text.get_character_extents(node, offset, Atspi.CoordType.SCREEN)
        return [rect.x, rect.y, rect.width, rect.height]

    def focused_any(pid):
        """The focused element of `pid` that has text, editable or not."""
        cached = found.get(("any", pid))
        try:
            if cached is not None and states(cached).contains(Atspi.StateType.FOCUSED):
                return cached
        except Exception:  # noqa: BLE001
            pass
        for node in walk(app_of(pid)):
            try:
                if "Text" in node.get_interfaces() and \
                        states(node).contains(Atspi.StateType.FOCUSED):
                    found[("any", pid)] = node
                    return node
            except Exception:  # noqa: BLE001
                continue
        return None

    def text_reply(pid, editable=True):
        node = focused_text(pid) if editable else focused_any(pid)
        if node is None:
            return {"error": "no editable text" if editable else "no focused text"}
        count = Atspi.Text.get_character_count(node)
        caret = Atspi.Text.get_caret_offset(node)
        reply = {"text": Atspi.Text.get_text(node, 0, count), "caret": caret,
                 "role": node.get_role_name(), "at": None, "before": None}
        try:
            reply["at"] = rect_of(node, caret)
            if caret > 0:
                reply["before"] = rect_of(node, caret - 1)
        except Exception:  # noqa: BLE001 - no extents: no landing check against the caret
            pass
        return reply

    def fields_reply(pid):
        app = app_of(pid)
        out = []
        for node in walk(app):
            try:
                if node.get_role() == Atspi.Role.ENTRY and "Text" in node.get_interfaces():
                    count = Atspi.Text.get_character_count(node)
                    out.append({"name": node.get_name(),
                                "text": Atspi.Text.get_text(node, 0, count)})
            except Exception:  # noqa: BLE001
                continue
        return {"fields": out}

    def focus_reply(pid, name):
        for node in walk(app_of(pid)):
            try:
                if node.get_name() == name and "Component" in node.get_interfaces():
                    return {"focused": Atspi.Component.grab_focus(node)}
            except Exception:  # noqa: BLE001
                continue
        return {"error": f"no element {name!r}"}

    for line in sys.stdin:
        request = json.loads(line)
        try:
            if request["op"] == "text":
                reply = text_reply(request["pid"])
            elif request["op"] == "caret":
                reply = text_reply(request["pid"], editable=False)
            elif request["op"] == "fields":
                reply = fields_reply(request["pid"])
            elif request["op"] == "focus":
                reply = focus_reply(request["pid"], request["name"])
            else:
                reply = {"error": "unknown request"}
        except Exception as error:  # noqa: BLE001 - reported to the harness
            found.pop(request.get("pid"), None)
            reply = {"error": str(error)}
        reply["id"] = request.get("id")
        print(json.dumps(reply), flush=True)


# ---- a terminal's reader ----

def _record(path):
    import tty
    tty.setraw(0)
    with open(path, "ab", buffering=0) as out:
        print("recording", flush=True)
        while True:
            data = os.read(0, 4096)
            if not data:
                return
            out.write(data)


# ---- a desktop shortcut that holds a chord ----

def _x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                             ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_int, ctypes.c_ulong]
    x11.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    return x11


def _keyboard_free():
    x11 = _x11()
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)
    status = x11.XGrabKeyboard(display, root, 0, 1, 1, 0)  # GrabModeAsync, CurrentTime
    if status == 0:  # GrabSuccess
        x11.XUngrabKeyboard(display, 0)
    x11.XSync(display, 0)
    sys.exit(0 if status == 0 else 1)


def _grab(chord):
    x11 = _x11()
    masks = {"shift": 1, "ctrl": 4, "alt": 8, "super": 64}
    *mods, key = chord.lower().split("+")
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    root = x11.XDefaultRootWindow(display)
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))
    modifiers = sum(masks[m] for m in mods)
    # With Caps Lock (2) and Num Lock (16) in any state, as desktops grab their shortcuts.
    for extra in (0, 2, 16, 18):
        x11.XGrabKey(display, code, modifiers | extra, root, 1, 1, 1)
    x11.XSync(display, 0)
    print("grabbed", flush=True)
    event = ctypes.create_string_buffer(192)
    while True:
        x11.XNextEvent(display, event)


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "atspi":
        _atspi_reader()
    elif kind == "record":
        _record(sys.argv[2])
    elif kind == "keyboard":
        _keyboard_free()
    elif kind == "grab":
        _grab(sys.argv[2])
    else:
        sys.exit(f"unknown helper {kind}")
