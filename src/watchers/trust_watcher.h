// The permission watcher: keeps the shell's idea of the accessibility permission in step with the
// system.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace vantrel {

class TrustWatcher : public std::enable_shared_from_this<TrustWatcher> {
 public:
  // Reads the permission now. `changed` runs on the main thread whenever a poll sees it change.
  TrustWatcher(platform::Accessibility& accessibility, platform::Workspace& workspace,
               std::function<void(bool trusted)> changed);
  TrustWatcher(const TrustWatcher&) = delete;
  TrustWatcher& operator=(const TrustWatcher&) = delete;

  // Main thread, once at launch: polls every 1.5 seconds from now on.
  void start(platform::Timers& timers);
  // Main thread, every 1.5 seconds (and at once when a shot finds the permission missing).
  void pollTrust();
  // The menu's action: the system's prompt, then its settings page where it has one.
  void openTrustSettings();
  // The last known state of the permission.
  bool trusted() const { return trusted_; }

 private:
  platform::Accessibility& accessibility_;
  platform::Workspace& workspace_;
  std::function<void(bool)> changed_;
  bool trusted_;
};

}  // namespace vantrel
