#include "platform/linux/login_item.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/result.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/glib_support.h"

namespace vantrel::platform::linux_x11 {
namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

std::string describe(const std::string& what, const std::string& path, int error) {
  return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// One argument of an Exec line: quoted whole, with the characters that stay special inside the
// quotes escaped, and a literal '%' doubled so that it is not taken for a field code. (The key
// file escapes the backslashes once more when it writes the value.)
std::string execArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

// The entry's text; none when the executable's path is not UTF-8 (a desktop entry is UTF-8).
std::optional<std::string> entryText(const std::string& identifier, const std::string& executable) {
  if (!g_utf8_validate(executable.data(), static_cast<gssize>(executable.size()), nullptr)) {
    return std::nullopt;
  }
  const GKeyFilePtr entry(g_key_file_new());
  GKeyFile* file = entry.get();
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "Vantrel");
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        execArgument(executable).c_str());
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, identifier.c_str());
  g_key_file_set_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file, kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  const GMemoryPtr<gchar> data(g_key_file_to_data(file, &length, nullptr));
  return std::string(data.get(), length);
}

std::string autostartDirectory() {
  return std::string(g_get_user_config_dir()) + "/autostart";
}

}  // namespace

std::string LinuxLoginItem::entryPath() const {
  return autostartDirectory() + "/" + identifier_ + ".desktop";
}

LoginItem::Status LinuxLoginItem::status() {
  const GKeyFilePtr file(g_key_file_new());
  GKeyFile* entry = file.get();
  bool enabled = false;
  if (g_key_file_load_from_file(entry, entryPath().c_str(), G_KEY_FILE_NONE, nullptr) &&
      g_key_file_has_group(entry, kGroup)) {
    // A missing or unreadable key counts as its default: not hidden, switched on.
    GError* error = nullptr;
    const bool hidden =
        g_key_file_get_boolean(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &error);
    g_clear_error(&error);
    bool on = g_key_file_get_boolean(entry, kGroup, "X-GNOME-Autostart-enabled", &error);
    if (error) on = true;
    g_clear_error(&error);
    enabled = !hidden && on;
  }
  return enabled ? Status::enabled : Status::notRegistered;
}

std::optional<std::string> LinuxLoginItem::registerItem() {
  if (executable_.empty()) return std::string("the path of the running program is unknown");
  auto text = entryText(identifier_, executable_);
  if (!text) return std::string("the path of the running program is not UTF-8 text");
  return replaceFile(entryPath(), *text, 0644).error();
}

std::optional<std::string> LinuxLoginItem::unregisterItem() {
  const std::string path = entryPath();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return describe("remove", path, errno);
  return std::nullopt;
}

}  // namespace vantrel::platform::linux_x11
