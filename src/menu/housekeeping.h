// Housekeeping: starting at login, removing the application with its traces, and quitting.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace vantrel {

class Housekeeping {
 public:
  struct Hooks {
    // The login item's state changed (or may have): the menu shows what the system reports.
    std::function<void()> changed;
    // The uninstall goes ahead: the key tap stops, then no page state may be saved any more.
    std::function<void()> stopTap;
    std::function<void()> stopSaving;
    // Before the process ends: what is waiting to be saved is written.
    std::function<void()> flushSaves;
    // Before the data folders go: the web engine forgets what it stored, so that nothing it still
    // holds is written back into them afterwards.
    std::function<void()> forgetWebData;
  };

  Housekeeping(platform::Platform& platform, Hooks hooks);

  // Main thread, from the status menu.
  void toggleLoginItem();
  void uninstall();
  // Saves what is waiting to be saved and ends the process.
  void quit();

 private:
  platform::Platform& platform_;
  Hooks hooks_;
};

}  // namespace vantrel
