#include "platform/linux/notifications.h"

#include <utility>

#include "common/debug_log.h"
#include "platform/linux/notify/notify_bus.h"

namespace vantrel::platform::linux_x11 {

LinuxNotifications::~LinuxNotifications() {
  if (bus_) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void LinuxNotifications::observe(const std::string& name, std::function<void()> handler) {
  handlers_[name].push_back(std::move(handler));
  if (subscribed_) return;
  subscribed_ = true;

  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    writeStandardError(std::string("vantrel: no session bus for the debug notifications: ") +
                       (error && error->message ? error->message : "unknown error") + "\n");
    g_clear_error(&error);
    return;
  }
  // Signals are delivered on the main loop: the thread-default context of this (main) thread.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, notify::kInterface, notify::kSignal, notify::kObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, received, this, nullptr);
}

void LinuxNotifications::received(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
  const gchar* name = nullptr;
  g_variant_get(parameters, "(&s)", &name);
  auto& handlers = static_cast<LinuxNotifications*>(self)->handlers_;
  auto found = handlers.find(name);
  if (found == handlers.end()) return;
  // A copy: a handler may observe further names.
  const std::vector<std::function<void()>> observers = found->second;
  for (const auto& observer : observers) observer();
}

}  // namespace vantrel::platform::linux_x11
