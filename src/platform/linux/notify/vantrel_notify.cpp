// vantrel-notify NAME: posts the notification NAME to every Vantrel listening in this session
// (they listen while debugging) and exits. Like a notification with nobody listening, a post that
// nobody receives still succeeds.
//
// Exit status: 0 posted; 1 the session bus cannot be reached; 2 usage error.
#include <gio/gio.h>

#include <cstdio>

#include "platform/linux/notify/notify_bus.h"

namespace notify = vantrel::platform::linux_x11::notify;

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || !g_utf8_validate(argv[1], -1, nullptr)) {
    std::fprintf(stderr, "usage: vantrel-notify NAME\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool posted =
      bus && g_dbus_connection_emit_signal(bus, nullptr, notify::kObjectPath, notify::kInterface,
                                           notify::kSignal, g_variant_new("(s)", argv[1]), &error);
  // The signal must have left before the connection closes with the process.
  posted = posted && g_dbus_connection_flush_sync(bus, nullptr, &error);
  if (!posted) {
    std::fprintf(stderr, "vantrel-notify: cannot post %s: %s\n", argv[1],
                 error && error->message ? error->message : "unknown error");
  }
  g_clear_error(&error);
  if (bus) g_object_unref(bus);
  return posted ? 0 : 1;
}
