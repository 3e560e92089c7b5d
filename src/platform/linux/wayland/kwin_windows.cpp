#include "platform/linux/wayland/kwin_windows.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/debug_log.h"

namespace vantrel::platform::linux_wayland {
namespace {

constexpr const char* kPath = "/dev/orrinlake/vantrel/window";
constexpr const char* kInterface = "dev.orrinlake.vantrel.Window";
constexpr const char* kIntrospection =
    "<node><interface name='dev.orrinlake.vantrel.Window'>"
    "<method name='Placed'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>";

std::string script(const std::string& name) {
  return "function report(window) {\n"
         "  if (!window) return;\n"
         "  var g = window.bufferGeometry;\n"
         "  callDBus('" +
         name + "', '" + kPath + "', '" + kInterface +
         "', 'Placed', String(window.pid), String(g.x), String(g.y),\n"
         "          String(window.resourceClass), String(window.resourceName));\n"
         "}\n"
         "function watch(window) {\n"
         "  report(window);\n"
         "  if (window) window.clientGeometryChanged.connect(function () {\n"
         "    if (workspace.activeClient === window) report(window);\n"
         "  });\n"
         "}\n"
         "workspace.clientActivated.connect(watch);\n"
         "watch(workspace.activeClient);\n";
}

GVariant* callKwin(GDBusConnection* bus, const char* method, GVariant* parameters,
                   const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, parameters, reply,
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  if (!answer) {
    debugLog(std::string("KWin scripting ") + method + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
  }
  return answer;
}

}  // namespace

KwinWindowTracker::KwinWindowTracker() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable kTable = {called, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &kTable, this,
                                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
  if (registration_ == 0) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  plugin_ = "vantrel-window-" + std::to_string(getpid());
  scriptPath_ = std::string(runtime ? runtime : g_get_tmp_dir()) + "/" + plugin_ + ".js";
  {
    std::ofstream file(scriptPath_, std::ios::trunc);
    file << script(g_dbus_connection_get_unique_name(bus_));
    if (!file) return;
  }
  if (GVariant* id =
          callKwin(bus_, "loadScript", g_variant_new("(ss)", scriptPath_.c_str(), plugin_.c_str()),
                   G_VARIANT_TYPE("(i)"))) {
    g_variant_unref(id);
    if (GVariant* started = callKwin(bus_, "start", nullptr, nullptr)) g_variant_unref(started);
  }
}

KwinWindowTracker::~KwinWindowTracker() {
  unload();
  if (bus_ && registration_) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_) g_object_unref(bus_);
}

void KwinWindowTracker::unload() {
  if (bus_ && !plugin_.empty()) {
    if (GVariant* done =
            callKwin(bus_, "unloadScript", g_variant_new("(s)", plugin_.c_str()), nullptr)) {
      g_variant_unref(done);
    }
  }
  plugin_.clear();
  if (!scriptPath_.empty()) g_unlink(scriptPath_.c_str());
  scriptPath_.clear();
}

std::optional<linux_x11::AtspiAccessibility::FrontWindow> KwinWindowTracker::activeWindow() {
  std::lock_guard<std::mutex> guard(mutex_);
  return active_;
}

std::optional<FrontApp> KwinWindowTracker::activeApp() {
  std::lock_guard<std::mutex> guard(mutex_);
  return app_;
}

void KwinWindowTracker::called(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self) {
  auto* tracker = static_cast<KwinWindowTracker*>(self);
  if (g_strcmp0(method, "Placed") == 0) {
    const gchar* pid = nullptr;
    const gchar* x = nullptr;
    const gchar* y = nullptr;
    const gchar* resourceClass = nullptr;
    const gchar* resourceName = nullptr;
    g_variant_get(parameters, "(&s&s&s&s&s)", &pid, &x, &y, &resourceClass, &resourceName);
    char* endX = nullptr;
    char* endY = nullptr;
    char* endPid = nullptr;
    const double px = g_ascii_strtod(x, &endX);
    const double py = g_ascii_strtod(y, &endY);
    const guint64 process = g_ascii_strtoull(pid, &endPid, 10);
    if (endX && *endX == '\0' && endY && *endY == '\0' && endX != x && endY != y) {
      std::lock_guard<std::mutex> guard(tracker->mutex_);
      const bool known = endPid && *endPid == '\0' && endPid != pid && process <= G_MAXUINT;
      tracker->active_ = linux_x11::AtspiAccessibility::FrontWindow{
          known ? static_cast<unsigned>(process) : 0u, Point{px, py}};
      tracker->app_ = FrontApp{resourceName, resourceClass};
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace vantrel::platform::linux_wayland
