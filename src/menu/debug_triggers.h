// Named notifications that drive the running shell from outside while debugging: press a hotkey
// by id, replay the keys bound to an id, hold or release Command, evaluate a script file, keep the
// main thread busy for a second.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vantrel {

class HotkeyRouter;
class PageBridge;

class DebugTriggers {
 public:
  // The observers do nothing for a router or bridge that is gone.
  DebugTriggers(platform::Notifications& notifications, platform::KeyPoster& poster,
                platform::Clock& clock, std::weak_ptr<HotkeyRouter> hotkeys,
                std::weak_ptr<PageBridge> bridge);

  // Main thread, once at launch; only while debugging.
  void registerDebugTriggers();

 private:
  platform::Notifications& notifications_;
  platform::KeyPoster& poster_;
  platform::Clock& clock_;
  std::weak_ptr<HotkeyRouter> hotkeys_;
  std::weak_ptr<PageBridge> bridge_;
};

}  // namespace vantrel
