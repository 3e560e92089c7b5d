#!/usr/bin/python3
"""The web engine's own start-up, without the shell: the floor of the shell's start-up.

Run on an X display, it creates a web context and a web view set up as the shell's overlay sets
up its own (composited, painted by the CPU, transparent, a page from a registered scheme that posts one
message at once) and prints one JSON line: milliseconds from creating the web context to the page's first
message ("engine_ms"), and from the start of this program's main to that point
("imports_ms", the Python and GTK start, not counted in the floor).
"""

import json
import sys
import time

STARTED = time.monotonic()

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"></head><body><script>
window.webkit.messageHandlers.gun.postMessage({type: 'log', text: 'boot'});
</script></body></html>"""


def main():
    Gtk.init(None)
    ready = time.monotonic()
    context = WebKit2.WebContext.new_with_website_data_manager(
        WebKit2.WebsiteDataManager(is_ephemeral=True))

    def serve(request):
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(PAGE))
        request.finish(stream, len(PAGE), "text/html")
    context.register_uri_scheme("floor", serve)
    content = WebKit2.UserContentManager()
    content.register_script_message_handler("gun")
    done = {}

    def received(_manager, _result):
        done["at"] = time.monotonic()
        Gtk.main_quit()

    content.connect("script-message-received::gun", received)
    settings = WebKit2.Settings()
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
    view = WebKit2.WebView(web_context=context, user_content_manager=content, settings=settings)
    window = Gtk.Window()
    screen = window.get_screen()
    if screen.get_rgba_visual():
        window.set_visual(screen.get_rgba_visual())
    window.set_app_paintable(True)
    view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
    window.add(view)
    window.set_default_size(800, 600)
    view.load_uri("floor://app/index.html")
    window.show_all()
    GLib.timeout_add_seconds(30, Gtk.main_quit)
    Gtk.main()
    if "at" not in done:
        print(json.dumps({"error": "no message within 30 s"}))
        return 1
    print(json.dumps({"engine_ms": (done["at"] - ready) * 1000,
                      "imports_ms": (ready - STARTED) * 1000}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
