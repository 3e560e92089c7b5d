"""The clipboard watcher on a real X11 desktop.

Starts the built application from a copy of its bundle whose page logs what the clipboard hooks
hand it, on a private Xvfb desktop, and shows that:

- what was on the clipboard before the start is never reported;
- text copied with xclip reaches the page through `__gunCopied` exactly (Korean, emoji, combining
  marks, a decomposed syllable, a line break), with the debug line counting user-perceived
  characters; a copy too large for one transfer (sent incrementally) arrives whole;
- a copy that offers no text (an image) calls `__gunCopiedOther`;
- a copy offering "x-kde-passwordManagerHint" beside its text calls `__gunCopiedOther`, and its
  text is never asked for;
- a shot the shell pastes is put on the clipboard (served as text by the shell) and is not
  reported; a copy made after it is.

Run with `--offer-secret TEXT` this file is the password-manager stand-in: it owns the clipboard
offering TEXT as UTF8_STRING and "x-kde-passwordManagerHint" with the value "secret", and prints
"served text" whenever its text is asked for.
"""

import argparse
import hashlib
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import PYTHON, Desktop, Failure, wait_for  # noqa: E402

TOOLS = ("Xvfb", "openbox", "dbus-daemon", "xclip")
READY_LINE = "[web] e2e clipboard page ready"
COPIED = "[web] copied "
OTHER_LINE = "[web] copied other"

# Korean, an emoji with a skin-tone modifier, e + a combining acute, a line break, quotes and a
# backslash, and 한 written as three conjoining jamo: 18 user-perceived characters.
TEXT = '복사 👍🏽 e\u0301 한\n글 "q" \\ \u1112\u1161\u11ab'
TEXT_GRAPHEMES = 18
LARGE = ("가나다 abc 👍\n" * 150000)[:-1]  # about 2.4 MB: more than one request can carry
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
    """A copy of the built application whose web resources are the test page."""
    return desktop.make_bundle(build, os.path.join(root, "bundle"), PAGE)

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

    def secret(self, text):
        self.copies += 1
        owner = self.desk.spawn(f"secret-{self.copies}",
                                [PYTHON, os.path.abspath(__file__), "--offer-secret", text])
        wait_for("the password-manager stand-in to own the clipboard",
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

    clip.xclip(LARGE.encode("utf-8"))
    got = next_report(app, seen + 1, "the large copy to reach the page")
    want = ("long", str(len(LARGE.encode("utf-16-le")) // 2),
            hashlib.sha256(LARGE.encode("utf-8")).hexdigest())
    if got != want:
        raise Failure(f"the large copy arrived as {got!r}, wanted {want!r}")
    print(f"ok: a copy of {len(LARGE.encode('utf-8'))} bytes (an incremental transfer) arrived whole")


def check_other_copies(app, clip, image):
    seen = len(reports(app))
    with open(image, "rb") as f:
        clip.xclip(f.read(), target="image/png")
    got = next_report(app, seen, "the image copy to be reported")
    if got is not None:
        raise Failure(f"an image copy was reported as text {got!r}")
    print("ok: an image copy calls __gunCopiedOther")

    owner = clip.secret("hunter2 비밀")
    got = next_report(app, seen + 1, "the password copy to be reported")
    if got is not None:
        raise Failure(f"a password copy was reported as text {got!r}")
    if "served text" in owner.stdout():
        raise Failure("the shell asked the password manager for the text of a secret")
    print("ok: a copy marked x-kde-passwordManagerHint calls __gunCopiedOther; its text was "
          "never asked for")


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


def run(args):
    binary = os.path.join(args.build, "vantrel")
    if not os.access(binary, os.X_OK):
        print(f"FAIL: no executable at {binary}")
        return 1
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"FAIL: missing desktop tools: {', '.join(missing)} (see scripts/install-deps)")
        return 1

    with Desktop(compositor=False) as desk:
        try:
            clip = Clipboard(desk)
            clip.xclip("on the clipboard before the start".encode("utf-8"))
            wait_for("the first copy", lambda: clip.read() == "on the clipboard before the start")
            bundle = make_bundle(args.build, desk.root)
            app = desk.spawn("vantrel", [bundle], env={"VANTREL_DEBUG": "1"})
            wait_for("the page to load", lambda: READY_LINE in app.stderr(), timeout=30)
            check_text_copies(app, clip)
            check_other_copies(app, clip, os.path.join(args.build, "resources", "tray.png"))
            check_own_paste(app, clip)
            if "on the clipboard before the start" in reports(app):
                raise Failure("what was on the clipboard before the start was reported")
            print("ok: what was on the clipboard before the start was never reported")
            if not app.running():
                raise Failure("the application ended early")
        except Failure as failure:
            print(f"FAIL: {failure}")
            print(desk.describe())
            return 1
    print("e2e clipboard: all checks passed")
    return 0


def offer_secret(text):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    clipboard = Gdk.Atom.intern("CLIPBOARD", False)
    utf8 = Gdk.Atom.intern("UTF8_STRING", False)
    hint = Gdk.Atom.intern("x-kde-passwordManagerHint", False)
    owner = Gtk.Invisible()
    Gtk.selection_add_target(owner, clipboard, utf8, 1)
    Gtk.selection_add_target(owner, clipboard, hint, 2)

    def serve(_widget, data, info, _time):
        if info == 1:
            print("served text", flush=True)
            data.set_text(text, -1)
        else:
            data.set(hint, 8, b"secret")

    owner.connect("selection-get", serve)
    owner.connect("selection-clear-event", lambda *_: Gtk.main_quit())
    if not Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME):
        sys.exit("cannot own the clipboard")
    print("offering", flush=True)
    Gtk.main()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--offer-secret":
        offer_secret(sys.argv[2])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
