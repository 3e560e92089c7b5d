// Where the active window sits under KWin, which tells no client where other windows are.
//
// A small KWin script, loaded through KWin's scripting interface on the session bus, calls this
// process back (object /dev/orrinlake/vantrel/window, method Placed) with the active window's
// process, the top-left corner of its content and its resource class and name (an application
// id, or an Xwayland window's WM_CLASS) whenever the active window or its place
// changes. The script is unloaded when the tracker goes.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/wayland/paste_target.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class KwinWindowTracker {
 public:
  // On the main thread.
  KwinWindowTracker();
  ~KwinWindowTracker();
  KwinWindowTracker(const KwinWindowTracker&) = delete;
  KwinWindowTracker& operator=(const KwinWindowTracker&) = delete;

  // The active window's process and its content's top-left corner, as last reported; any thread.
  std::optional<linux_x11::AtspiAccessibility::FrontWindow> activeWindow();
  // The active window's application by name, as last reported; any thread.
  std::optional<FrontApp> activeApp();
  // Takes the script out of KWin (as the process ends); main thread.
  void unload();

 private:
  static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer self);

  std::mutex mutex_;
  std::optional<linux_x11::AtspiAccessibility::FrontWindow> active_;
  std::optional<FrontApp> app_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::string plugin_;
  std::string scriptPath_;
};

}  // namespace vantrel::platform::linux_wayland
