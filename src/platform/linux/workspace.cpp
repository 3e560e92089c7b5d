#include "platform/linux/workspace.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/bundle.h"

namespace vantrel::platform::linux_x11 {

// The frontmost application and switching between applications are not provided by this
// backend yet: there is never a frontmost application, and activation does nothing.
std::optional<RunningApp> LinuxWorkspace::frontmostApplication() {
  return std::nullopt;
}

int64_t LinuxWorkspace::currentPid() {
  return static_cast<int64_t>(getpid());
}

void LinuxWorkspace::activateSelf() {}

void LinuxWorkspace::deactivateSelf() {}

void LinuxWorkspace::activate(const RunningApp&) {}

bool LinuxWorkspace::openURL(const std::string& url) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  g_clear_error(&error);
  return opened;
}

void LinuxWorkspace::openApplication(const std::string& path,
                                     std::function<void(bool ok)> completion) {
  // An application is its executable, or a directory that holds one under this executable's
  // name (the layout of this application's own location).
  namespace fs = std::filesystem;
  std::error_code error;
  std::string program = path;
  if (fs::is_directory(path, error)) {
    program = (fs::path(path) / fs::path(LinuxBundle::executablePath()).filename()).string();
  }
  gchar* argv[] = {program.data(), nullptr};
  GError* spawnError = nullptr;
  const bool started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                     nullptr, &spawnError);
  g_clear_error(&spawnError);
  if (!completion) return;
  // The answer comes later, from the main loop.
  auto* answer = new std::function<void()>([completion, started] { completion(started); });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      answer, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void LinuxWorkspace::terminate() {
  if (gtk_main_level() > 0) gtk_main_quit();
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace vantrel::platform::linux_x11
