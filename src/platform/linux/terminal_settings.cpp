#include "platform/linux/terminal_settings.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib_support.h"

namespace vantrel::platform::linux_x11 {
namespace {

// Whether the user switched xfce4-terminal's prompt before a paste of several lines off in its
// settings: from its settings service (xfconfd) where that runs (the terminal's releases from 1.1
// keep their settings there), else from its own file (releases before 1.1). False when neither
// says so: the prompt is on by default.
bool xfceTerminalPromptOff() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  GErrorPtr owned(error);
  if (session) {
    GError* callError = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        session.get(), "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetProperty",
        g_variant_new("(ss)", "xfce4-terminal", "/misc-show-unsafe-paste-dialog"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 250, nullptr, &callError);
    GErrorPtr ownedCall(callError);
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      const bool off = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                       !g_variant_get_boolean(value);
      if (value) g_variant_unref(value);
      g_variant_unref(reply);
      return off;
    }
  }
  GKeyFile* file = g_key_file_new();
  const std::string path = std::string(g_get_user_config_dir()) + "/xfce4/terminal/terminalrc";
  bool off = false;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* value =
        g_key_file_get_string(file, "Configuration", "MiscShowUnsafePasteDialog", nullptr);
    off = value && g_ascii_strcasecmp(g_strstrip(value), "false") == 0;
    g_free(value);
  }
  g_key_file_free(file);
  return off;
}

}  // namespace

bool linesPromptOff(std::string_view instance, std::string_view windowClass) {
  const bool xfce = g_ascii_strcasecmp(std::string(instance).c_str(), "xfce4-terminal") == 0 ||
                    g_ascii_strcasecmp(std::string(windowClass).c_str(), "xfce4-terminal") == 0;
  return xfce && xfceTerminalPromptOff();
}

}  // namespace vantrel::platform::linux_x11
