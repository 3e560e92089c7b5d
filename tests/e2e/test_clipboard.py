"""The clipboard watcher on a real X11 desktop.

Starts the built application from a copy of its bundle whose page logs what the clipboard hooks
hand it, on a private Xvfb desktop, and shows that:

- what was on the clipboard before the start is never reported;
- text copied with xclip reaches the page through `__gunCopied` exactly (Korean, emoji, combining
  marks, a decomposed syllable, a line break), with the debug line counting user-perceived
  characters; a copy of exactly 1 MiB, sent incrementally, arrives whole;
- a copy of more than 1 MiB calls `__gunCopiedOther` with the debug line "복사 (너무 김)";
- a copy that offers no text (an image) calls `__gunCopiedOther`;
- a copy offering "x-kde-passwordManagerHint" beside its text calls `__gunCopiedOther`, and its
  text is never asked for, also when its owner answers TARGETS late or refuses it, and text read
  across a change of owner is never reported;
- a shot the shell pastes is put on the clipboard (served as text by the shell) and is not
  reported; a copy made after it is; a shot holding a NUL is served whole.

Run with `--offer FILE` this file is a copying application: it owns the clipboard offering the
text in FILE as UTF8_STRING (sent incrementally when large), with `--hint` also
"x-kde-passwordManagerHint" with the value "secret" as a password manager does, and with
`--targets slow` or `--targets refuse` it answers TARGETS after two seconds or refuses it; with
`--targets handoff` it first offers a harmless text and, once asked for its TARGETS, hands the
clipboard over to the marked one. It prints "served text" whenever its text is asked for.
"""

import argparse
import hashlib
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import PYTHON, Desktop, Failure, run_test, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon", "xclip")
READY_LINE = "[web] e2e clipboard page ready"
COPIED = "[web] copied "
OTHER_LINE = "[web] copied other"

# Korean, an emoji with a skin-tone modifier, e + a combining acute, a line break, quotes and a
# backslash, and 한 written as three conjoining jamo: 18 user-perceived characters.
TEXT = '복사 👍🏽 e\u0301 한\n글 "q" \\ \u1112\u1161\u11ab'
TEXT_GRAPHEMES = 18
LARGE = ("가나다 abc 👍\n" * 150000)[:-1]  # about 2.4 MB: more than one request can carry
LIMIT = 1 << 20  # the most bytes of one copy handed to the page
AT_LIMIT = "a" + "가" * ((LIMIT - 1) // 3)  # exactly LIMIT bytes of UTF-8
TOO_LONG_LINE = "복사 (너무 김)"
SHOT = "발사한 글 🔫"

PAGE = {
    "renderer/index.html": """<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="main.js"></script></head>
<body></body></html>
""",
    "renderer/main.js": """const post = (text) =>
  window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });
const digest = async (text) => {
  const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
};
window.zindle.onCopied(async (text) => {
  if (text.length > 1000) {
    post(`copied long ${text.length} ${await digest(text)}`);
    return;
  }
  post('copied ' + JSON.stringify(text));
  // "fire:X" asks the page to paste the shot X.
  if (text.startsWith('fire:')) window.zindle.fire({ text: text.slice(5), how: 'paste' });
});
window.zindle.onCopiedOther(() => post('copied other'));
post('e2e clipboard page ready');
""",
}


def make_bundle(build, root):
    """A copy of the built application whose web resources are the test page and the key table
    (without which the shell has no key to paste with)."""
    with open(os.path.join(build, "resources", "web", "renderer", "keytable.json"),
              encoding="utf-8") as f:
        pages = {**PAGE, "renderer/keytable.json": f.read()}
    return desktop.make_bundle(build, os.path.join(root, "bundle"), pages)

class Clipboard:
    """Copies made by other programs on the desktop, each one owning the clipboard until the
    next takes it."""

    def __init__(self, desk):
        self.desk = desk
        self.copies = 0

    def _data_file(self, data):
        self.copies += 1
        path = os.path.join(self.desk.root, f"copy-{self.copies}")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def xclip(self, data, target=None):
        argv = ["xclip", "-quiet", "-selection", "clipboard"]
        if target:
            argv += ["-t", target]
        with open(self._data_file(data), "rb") as stdin:
            return self.desk.spawn(f"xclip-{self.copies}", argv, stdin=stdin)

    def offer(self, text, hint=False, targets="answer"):
        """A copying application of this file's own (see `offer`)."""
        path = self._data_file(text.encode("utf-8"))
        argv = [PYTHON, os.path.abspath(__file__), "--offer", path, "--targets", targets]
        if hint:
            argv.append("--hint")
        owner = self.desk.spawn(f"offer-{self.copies}", argv)
        wait_for("the copying application to own the clipboard",
                 lambda: "offering" in owner.stdout())
        return owner

    def read(self, target="UTF8_STRING"):
        return self.desk.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                             check=False)


def reports(app):
    """Every report in order: a copied text (or ("long", length, digest)) or None for other."""
    out = []
    for line in app.stderr().splitlines():
        if line == OTHER_LINE:
            out.append(None)
        elif line.startswith(COPIED):
            rest = line[len(COPIED):]
            out.append(("long",) + tuple(rest.split()[1:]) if rest.startswith("long ")
                       else json.loads(rest))
    return out


def next_report(app, seen, what):
    """Waits for the report after the first `seen` ones and returns it."""
    wait_for(what, lambda: len(reports(app)) > seen, timeout=15)
    found = reports(app)
    if len(found) != seen + 1:
        raise Failure(f"{what}: wanted one report, got {found[seen:]!r}")
    return found[seen]


def long_report(text):
    """How the test page reports a long text."""
    return ("long", str(len(text.encode("utf-16-le")) // 2),
            hashlib.sha256(text.encode("utf-8")).hexdigest())


def debug_lines(app, message):
    return [line for line in app.stderr().splitlines()
            if line.startswith("[gun ") and line.endswith("] " + message)]


def check_text_copies(app, clip):
    seen = len(reports(app))
    clip.xclip(TEXT.encode("utf-8"))
    got = next_report(app, seen, "the copied text to reach the page")
    if got != TEXT:
        raise Failure(f"the page got {got!r}, not {TEXT!r}")
    line = f"복사 {TEXT_GRAPHEMES}자"
    wait_for(f"the debug line {line!r}", lambda: any(l.endswith("] " + line)
                                                    for l in app.stderr().splitlines()), timeout=5)
    if any(TEXT.splitlines()[0] in l for l in app.stderr().splitlines()
           if l.startswith("[gun ")):
        raise Failure("the copied text went into the debug log")
    print(f"ok: a copy with Korean, emoji and combining marks reached the page exactly ({line})")

    clip.offer(AT_LIMIT)
    got = next_report(app, seen + 1, "the copy of 1 MiB to reach the page")
    if got != long_report(AT_LIMIT):
        raise Failure(f"the copy of 1 MiB arrived as {got!r}, wanted {long_report(AT_LIMIT)!r}")
    print(f"ok: a copy of exactly {LIMIT} bytes (an incremental transfer) arrived whole")


def check_too_long_copies(app, clip):
    """One byte beyond the limit, and a copy of 2.4 MB: neither reaches the page as text."""
    seen = len(reports(app))
    for number, (what, copy) in enumerate((
            ("one byte more than 1 MiB", lambda: clip.offer(AT_LIMIT + "a")),
            (f"{len(LARGE.encode('utf-8'))} bytes", lambda: clip.xclip(LARGE.encode("utf-8"))))):
        copy()
        got = next_report(app, seen + number, f"the copy of {what} to be reported")
        if got is not None:
            raise Failure(f"the copy of {what} reached the page as text ({got[:2]!r})")
        wait_for(f"the debug line {TOO_LONG_LINE!r}",
                 lambda: len(debug_lines(app, TOO_LONG_LINE)) == number + 1, timeout=5)
        print(f"ok: a copy of {what} calls __gunCopiedOther ({TOO_LONG_LINE})")


def check_other_copies(app, clip, image):
    seen = len(reports(app))
    with open(image, "rb") as f:
        clip.xclip(f.read(), target="image/png")
    got = next_report(app, seen, "the image copy to be reported")
    if got is not None:
        raise Failure(f"an image copy was reported as text {got!r}")
    print("ok: an image copy calls __gunCopiedOther")

    # A password manager that answers TARGETS at once, one that answers it too late, and one that
    # refuses it: the shell cannot know the mark of the last two, so it never asks for the text.
    cases = (("answer", "answering TARGETS"), ("slow", "answering TARGETS late"),
             ("refuse", "refusing TARGETS"))
    for number, (targets, what) in enumerate(cases, start=1):
        owner = clip.offer("hunter2 비밀", hint=True, targets=targets)
        got = next_report(app, seen + number, f"the password copy ({what}) to be reported")
        if got is not None:
            raise Failure(f"a password copy ({what}) was reported as text {got!r}")
        if targets == "slow":
            wait_for("the late TARGETS answer", lambda: "answered targets" in owner.stdout(),
                     timeout=10)
        # A request for the text made after the types would arrive by now.
        time.sleep(0.5)
        if "served text" in owner.stdout():
            raise Failure(f"the shell asked a password manager {what} for the text of a secret")
        print(f"ok: a copy marked x-kde-passwordManagerHint by an owner {what} calls "
              "__gunCopiedOther; its text was never asked for")

    # The owner changes between the types and the text. The text of the new owner may be asked
    # for (if the change comes just before that request) but is dropped: only the harmless copy,
    # or something other than text, is reported.
    seen = len(reports(app))
    owner = clip.offer("hunter2 비밀", hint=True, targets="handoff")
    wait_for("the harmless copy to hand the clipboard over",
             lambda: "handed over" in owner.stdout())
    wait_for("the copies to be reported", lambda: len(reports(app)) > seen, timeout=15)
    time.sleep(1.0)
    for got in reports(app)[seen:]:
        if got not in (None, "harmless"):
            raise Failure(f"a copy read across a change of owner was reported as {got!r}")
    print("ok: text read across a change of the clipboard's owner was never reported")


def check_own_paste(app, clip):
    seen = len(reports(app))
    clip.xclip(("fire:" + SHOT).encode("utf-8"))
    if next_report(app, seen, "the fire request to reach the page") != "fire:" + SHOT:
        raise Failure("the page did not get the fire request")
    wait_for("the shell to serve the shot on the clipboard", lambda: clip.read() == SHOT,
             timeout=10)
    targets = set(clip.read("TARGETS").split())
    wanted = {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}
    if not wanted <= targets:
        raise Failure(f"the shell offers {sorted(targets)}, missing {sorted(wanted - targets)}")
    wait_for("the fire engine's debug line", lambda: "발사 붙여넣기" in app.stderr(), timeout=10)
    # Four polls of the watcher; a report of the shot would come in the first.
    time.sleep(1.0)
    if len(reports(app)) != seen + 1:
        raise Failure(f"the shell's own paste was reported: {reports(app)[seen + 1:]!r}")
    clip.xclip("after the shot".encode("utf-8"))
    got = next_report(app, seen + 1, "a copy after the shot to be reported")
    if got != "after the shot":
        raise Failure(f"after the shot the page got {got!r}")
    print("ok: the pasted shot was served as text and not reported; the next copy was")


def check_nul_paste(app, clip):
    """A shot holding a NUL is put on the clipboard whole, for every text target."""
    seen = len(reports(app))
    shot = "a\0b"
    clip.xclip(("fire:" + shot).encode("utf-8"))
    if next_report(app, seen, "the fire request to reach the page") != "fire:" + shot:
        raise Failure("the page did not get the fire request with its NUL")
    wait_for("the shell to put the shot on the clipboard",
             lambda: not clip.read().startswith("fire:"), timeout=10)
    for target, want in (("UTF8_STRING", shot), ("text/plain;charset=utf-8", shot),
                         ("STRING", shot)):
        got = clip.read(target)
        if got != want:
            raise Failure(f"the shot served as {target} is {got!r}, not {want!r}")
    print("ok: a shot holding NUL characters was served whole (UTF8_STRING, text/plain, STRING)")


def run_checks(args):
    with Desktop(compositor=False) as desk:
        clip = Clipboard(desk)
        clip.xclip("on the clipboard before the start".encode("utf-8"))
        wait_for("the first copy", lambda: clip.read() == "on the clipboard before the start")
        bundle = make_bundle(args.build, desk.root)
        app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
        wait_for("the page to load", lambda: READY_LINE in app.stderr(), timeout=30)
        check_text_copies(app, clip)
        check_too_long_copies(app, clip)
        check_other_copies(app, clip, os.path.join(args.build, "resources", "tray.png"))
        check_own_paste(app, clip)
        check_nul_paste(app, clip)
        if "on the clipboard before the start" in reports(app):
            raise Failure("what was on the clipboard before the start was reported")
        print("ok: what was on the clipboard before the start was never reported")
        if not app.running():
            raise Failure("the application ended early")


def offer(path, hint, targets):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    with open(path, encoding="utf-8") as f:
        text = f.read()
    clipboard = Gdk.Atom.intern("CLIPBOARD", False)
    utf8 = Gdk.Atom.intern("UTF8_STRING", False)
    hint_atom = Gdk.Atom.intern("x-kde-passwordManagerHint", False)
    targets_atom = Gdk.Atom.intern("TARGETS", False)

    def make_owner(served, hint):
        owner = Gtk.Invisible()
        offered = [utf8] + ([hint_atom] if hint else [])
        for info, atom in enumerate(offered, start=1):
            Gtk.selection_add_target(owner, clipboard, atom, info)
        if targets == "refuse":
            # Answered here rather than by GTK; leaving the data unset refuses it.
            Gtk.selection_add_target(owner, clipboard, targets_atom, 0)

        def serve(_widget, data, info, _time):
            if info == 1:
                print(f"served {served}", flush=True)
                data.set_text(text if served == "text" else "harmless", -1)
            elif info == 2:
                data.set(hint_atom, 8, b"secret")

        owner.connect("selection-get", serve)
        return owner

    owner = make_owner("text", hint)
    if targets == "handoff":
        # A harmless copy whose owner, once its types are answered, hands the clipboard to the
        # password manager's copy: types and text must not be read across the change.
        first = make_owner("harmless", False)

        def handle(event, *_):
            asked = (event.type == Gdk.EventType.SELECTION_REQUEST
                     and event.selection.target == targets_atom)
            Gtk.main_do_event(event)
            if asked and Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME):
                Gdk.Display.get_default().flush()
                print("handed over", flush=True)
        Gdk.Event.handler_set(handle)
    if targets == "slow":
        # GTK answers TARGETS itself, after this hold-up.
        def handle(event, *_):
            late = (event.type == Gdk.EventType.SELECTION_REQUEST
                    and event.selection.target == targets_atom)
            if late:
                time.sleep(2.0)
            Gtk.main_do_event(event)
            if late:
                print("answered targets", flush=True)
        Gdk.Event.handler_set(handle)

    owner.connect("selection-clear-event", lambda *_: Gtk.main_quit())
    if not Gtk.selection_owner_set(first if targets == "handoff" else owner, clipboard,
                                   Gdk.CURRENT_TIME):
        sys.exit("cannot own the clipboard")
    print("offering", flush=True)
    Gtk.main()


def main():
    # The test starts this file again as the owner of a copy.
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--offer", metavar="FILE")
    parser.add_argument("--hint", action="store_true")
    parser.add_argument("--targets", choices=("answer", "slow", "refuse", "handoff"),
                        default="answer")
    args, _ = parser.parse_known_args()
    if args.offer:
        offer(args.offer, args.hint, args.targets)
        return 0
    return run_test("clipboard", run_checks, tools=TOOLS)


if __name__ == "__main__":
    sys.exit(main())
