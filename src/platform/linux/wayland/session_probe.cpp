// Reading the session's offer: the environment, the compositor's globals, its IPC socket and
// the session bus's shortcut service and desktop portal.
#include <gio/gio.h>
#include <wayland-client.h>

#include <cstdlib>

#include "platform/linux/wayland/session.h"
#include "platform/linux/wayland/sway_ipc.h"

namespace vantrel::platform::linux_wayland {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<std::set<std::string>*>(data)->insert(interface);
}

void globalRemoved(void*, wl_registry*, uint32_t) {}

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

constexpr wl_registry_listener kRegistryListener = {global, globalRemoved};

}  // namespace

SessionOffer readSessionOffer() {
  SessionOffer offer;
  offer.requested = environment("VANTREL_BACKEND");
  offer.waylandDisplay = environment("WAYLAND_DISPLAY");
  offer.x11Display = environment("DISPLAY");
  if (offer.waylandDisplay.empty() || offer.requested == "x11") return offer;
  if (wl_display* display = wl_display_connect(nullptr)) {
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &offer.globals);
    offer.compositorReached = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
  }
  SwayIpc ipc;
  offer.swayIpc = ipc.connect(SwayIpc::socketPath()) && ipc.request(7, "").has_value();
  if (!offer.compositorReached) return offer;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return offer;
  if (!offer.swayIpc && offer.globals.count(kPlasmaShell)) {
    offer.kdeShortcuts = nameHasOwner(bus, "org.kde.kglobalaccel");
  }
  // Only a portal already running is asked: starting one to learn this could hold up the start.
  if (nameHasOwner(bus, kPortalName)) {
    for (const char* interface : {kPortalGlobalShortcuts, kPortalRemoteDesktop}) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kPortalName, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
          "Get", g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
      if (!reply) continue;
      offer.portals.insert(interface);
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
  return offer;
}

}  // namespace vantrel::platform::linux_wayland
