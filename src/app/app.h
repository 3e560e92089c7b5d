// The application root: builds one object per subsystem on the platform, wires their callbacks
// to each other and runs the launch sequence. It holds no state of its own; each subsystem owns
// its state, on the main thread unless its header says otherwise.
#pragma once

#include <memory>

#include "menu/status_menu.h"
#include "platform/platform.h"
#include "update/updater.h"

namespace vantrel {

class CaretLocator;
class ClipboardWatcher;
class DebugTriggers;
class FireEngine;
class Housekeeping;
class HotkeyRouter;
class Panel;
class PageBridge;
class ShotMarker;
class TrustWatcher;

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(platform::Platform& platform, Updater::Config updates = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Launch (app.cpp) ----
  void applicationDidFinishLaunching();

  // ---- Subsystems, for the tests and the benchmarks ----
  CaretLocator& caret() { return *caret_; }
  ClipboardWatcher& clipboard() { return *clipboard_; }
  TrustWatcher& trust() { return *trust_; }
  FireEngine& fireEngine() { return *fireEngine_; }
  PageBridge& bridge() { return *bridge_; }
  ShotMarker& shotMarker() { return *shotMarker_; }
  Panel& panel() { return *panel_; }
  HotkeyRouter& hotkeys() { return *hotkeys_; }
  StatusMenu& menu() { return *menu_; }
  Updater& updater() { return *updater_; }
  Housekeeping& housekeeping() { return *housekeeping_; }
  DebugTriggers& debugTriggers() { return *debugTriggers_; }

  platform::Platform& platform() { return platform_; }

 private:
  platform::Platform& platform_;
  std::shared_ptr<CaretLocator> caret_;
  std::shared_ptr<ClipboardWatcher> clipboard_;
  std::shared_ptr<TrustWatcher> trust_;
  std::unique_ptr<FireEngine> fireEngine_;
  std::shared_ptr<PageBridge> bridge_;
  std::unique_ptr<ShotMarker> shotMarker_;
  std::shared_ptr<Panel> panel_;
  std::shared_ptr<HotkeyRouter> hotkeys_;
  std::shared_ptr<StatusMenu> menu_;
  std::shared_ptr<Updater> updater_;
  std::unique_ptr<Housekeeping> housekeeping_;
  std::unique_ptr<DebugTriggers> debugTriggers_;
  // What the status menu shows of the other subsystems.
  StatusMenu::Model menuModel();
  // The new build is in place and about to start.
  void beforeRelaunch();
  // The page's process ended: whatever it held is given back.
  void pageEnded();
  // The permission changed: the key tap, the page and the menu follow.
  void trustChanged(bool now);
};

}  // namespace vantrel
