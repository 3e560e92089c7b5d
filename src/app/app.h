// The one application object: owner of all run-time state of the shell, receiver of the page's
// bridge messages and target of every status-menu command. Every field is read and written on the
// main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "menu/status_menu.h"
#include "platform/platform.h"
#include "update/limits.h"

namespace vantrel {

class CaretLocator;
class ClipboardWatcher;
class FireEngine;
class HotkeyRouter;
class KeyTap;
class Panel;
class PageBridge;
class ShotMarker;
class TrustWatcher;

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(platform::Platform& platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The one instance, set once right after it is created.
  static std::shared_ptr<App> shared;

  // ---- Launch (app.cpp) ----
  void applicationDidFinishLaunching();

  // ---- Subsystems ----
  CaretLocator& caret() { return *caret_; }
  ClipboardWatcher& clipboard() { return *clipboard_; }
  TrustWatcher& trust() { return *trust_; }
  FireEngine& fireEngine() { return *fireEngine_; }
  PageBridge& bridge() { return *bridge_; }
  ShotMarker& shotMarker() { return *shotMarker_; }
  Panel& panel() { return *panel_; }
  HotkeyRouter& hotkeys() { return *hotkeys_; }
  StatusMenu& menu() { return *menu_; }

  // ---- Status menu, login item, uninstall, debug triggers (menu/) ----
  // Saves what is waiting to be saved and ends the process.
  void quit();
  void toggleLoginItem();
  void uninstall();
  void registerDebugTriggers();

  // ---- Self-update (update/) ----
  void scheduleUpdateChecks();
  void checkForUpdate();
  void openReleasePage();
  void installUpdate();
  void swapIn(const std::string& zip, const std::string& work);

  platform::Platform& platform() { return platform_; }

  // ---- Stored fields, in declaration order ----
  std::optional<std::string> updateVersion;
  std::optional<std::string> updateAsset;
  std::optional<std::string> updateNote;
  bool updating = false;

  // ---- Self-update internals (update/) ----
  // Set by tests only, to point the check at a loopback server and verify archives against a key
  // of their own; the shipped build leaves them unset and uses the build settings.
  std::optional<std::string> releaseAPIOverride;
  std::optional<std::string> updatePublicKeyOverride;
  // Bounds on the update's transfers; tests make them small.
  update::Limits updateLimits;
  // The tag of the release an install under way was started for (a check may replace the offer
  // meanwhile); the unpacked bundle must carry this version.
  std::optional<std::string> installingVersion;
  // "vantrel.network": the update check's request and the archive download. Made on first use.
  std::unique_ptr<platform::SerialQueue> networkQueue;
  platform::SerialQueue& network();
  // Applies a check's result on the main thread.
  void offerRelease(const std::string& tag, const std::optional<std::string>& asset);
  // Every install failure once the download has started.
  void updateFailed();

 private:
  platform::Platform& platform_;
  std::shared_ptr<CaretLocator> caret_;
  std::shared_ptr<ClipboardWatcher> clipboard_;
  std::unique_ptr<TrustWatcher> trust_;
  std::unique_ptr<FireEngine> fireEngine_;
  std::shared_ptr<PageBridge> bridge_;
  std::unique_ptr<ShotMarker> shotMarker_;
  std::shared_ptr<Panel> panel_;
  std::shared_ptr<HotkeyRouter> hotkeys_;
  std::shared_ptr<StatusMenu> menu_;
  // What the status menu shows of the other subsystems.
  StatusMenu::Model menuModel();
  // The page's process ended: whatever it held is given back.
  void pageEnded();
  // The handlers of the page's messages.
  void registerHandlers();
  // The permission changed: the key tap, the page and the menu follow.
  void trustChanged(bool now);
};

}  // namespace vantrel
