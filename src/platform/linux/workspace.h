// Other applications and this process: the active window and activation through the window
// manager (EWMH), opening addresses and programs, ending the process.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

// An application is known by its active toplevel window: the frontmost application is the owner
// (_NET_WM_PID) of the root window's _NET_ACTIVE_WINDOW, and its handle is that window's X id.
class LinuxWorkspace : public Workspace {
 public:
  // `executableName` is the file name of the running executable, read at start-up (an
  // application directory holds its executable under that name).
  explicit LinuxWorkspace(std::string executableName);

  std::optional<RunningApp> frontmostApplication() override;
  int64_t currentPid() override;
  // Activating this process is making its overlay the active window, which the overlay's own
  // `makeKeyAndOrderFront` asks for; nothing more is needed here.
  void activateSelf() override;
  // When a window of this process is active, hands the input focus back to the window manager,
  // which passes it on to another window.
  void deactivateSelf() override;
  void activate(const RunningApp& app) override;
  bool openURL(const std::string& url) override;
  void openApplication(const std::string& path, std::function<void(bool ok)> completion) override;
  // Runs the hook set by `setBeforeExit`, then ends the process.
  void terminate() override;
  void onQuitRequest(std::function<void()> handler) override { quitHandler_ = std::move(handler); }
  // What a quit signal does: the handler, or without one `terminate`.
  void requestQuit() {
    if (quitHandler_) {
      quitHandler_();
    } else {
      terminate();
    }
  }
  // Executes the new program in place of this one: the same process, so nothing else sees two
  // instances at once. Every descriptor closes on the way (X and bus connections, locks), so the
  // new program starts as from nothing. When the program cannot be executed, this one goes on.
  void relaunch(const std::string& path,
                std::function<void(const std::string& error)> failed) override;

  // What must happen before the process ends, however it is asked to: put back the keyboard.
  void setBeforeExit(std::function<void()> hook) { beforeExit_ = std::move(hook); }

 private:
  // The program an application path stands for: the path itself, or for a directory the
  // executable of this name inside it.
  std::string program(const std::string& path) const;

  std::string executableName_;
  std::function<void()> beforeExit_;
  std::function<void()> quitHandler_;
};

// The X id of the root window's _NET_ACTIVE_WINDOW; 0 when there is none.
uint64_t activeWindow(GdkDisplay* display);

// Asks the window manager to activate the toplevel `window` (an X id) as a user's own request
// would (_NET_ACTIVE_WINDOW, source indication 2, with the X server's time); without a window
// manager that supports it, gives `window` the input focus directly.
void requestActivation(GdkDisplay* display, uint64_t window);

}  // namespace vantrel::platform::linux_x11
