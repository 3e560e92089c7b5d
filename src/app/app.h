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

#include "host/state_saver.h"
#include "platform/platform.h"
#include "update/limits.h"

namespace vantrel {

class CaretLocator;
class ClipboardWatcher;
class FireEngine;
class KeyTap;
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
  static std::optional<platform::Screen> primaryScreen(platform::Screens& screens);

  // ---- Overlay window and web view (host/overlay.cpp) ----
  void buildWindow();
  void screenParametersChanged();
  // The page's address under the app's scheme.
  static std::string pageAddress();

  // ---- The page's process ending (host/web_process.cpp) ----
  // Frees the keys the page had bound and loads the page again, unless it ended too often lately.
  void webProcessEnded(platform::WebProcessEnd reason);
  // Loads the page again with a fresh bridge script; also the menu's retry after giving up.
  void reopenPage();

  // ---- Bridge (host/bridge.cpp) ----
  void userContentControllerDidReceive(const nlohmann::json& body);
  void call(const std::string& name, const std::vector<nlohmann::json>& arguments = {});
  std::string savedStateLiteral();
  std::string bridgeScript(bool trustedValue, const std::string& stateLiteral) const;
  // Writes the page state still waiting to be saved, now; before the process ends or another
  // instance reads the settings.
  void flushSaves();
  // Drops the page state still waiting to be saved and saves nothing more (the settings are
  // about to be removed).
  void stopSaving();
  // Applies the outcome of one save of the page state.
  void stateSaved(const SaveOutcome& outcome);

  // ---- Hotkeys (hotkeys/hotkey_table.cpp) ----
  void setHotkeys(const nlohmann::json& list);
  void hotKeyPressed(uint32_t id);

  // ---- Shot marker ----
  void showShot(std::optional<platform::Point> at, const std::string& text);

  // ---- Panel, keyboard grab, pointer pass-through (host/panel.cpp) ----
  void setPanel(bool open);
  void togglePanel();
  void pollCursor();
  void updateMousePass();
  void grabKeyboard();
  void releaseKeyboard();
  void toggleHidden();

  // ---- Subsystems ----
  CaretLocator& caret() { return *caret_; }
  ClipboardWatcher& clipboard() { return *clipboard_; }
  TrustWatcher& trust() { return *trust_; }
  FireEngine& fireEngine() { return *fireEngine_; }

  // ---- Status menu, login item, uninstall, debug triggers (menu/) ----
  void refreshMenu();
  std::string currentVersion();
  void setStatusText(const nlohmann::json& text);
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
  platform::OverlayWindow* window = nullptr;
  platform::WebView* webView = nullptr;
  platform::StatusItem* statusItem = nullptr;
  std::shared_ptr<KeyTap> keyTap;
  std::string keyHint;
  std::string panelKeyLabel;
  std::string statusText = "권총 · 현장 탄창 0/0";
  bool hudHidden = false;
  bool panelOpen = false;
  bool holdingKeyboard = false;
  std::optional<platform::RunningApp> previousApp;
  std::optional<platform::Rect> panelRect;
  bool cursorOverPanel = false;
  bool passingThrough = true;
  std::shared_ptr<platform::Timer> cursorTimer;
  std::optional<std::string> updateVersion;
  std::optional<std::string> updateAsset;
  std::optional<std::string> updateNote;
  bool updating = false;
  // Monotonic times at which the page's process ended within the last `pageEndWindow` seconds.
  std::vector<double> pageEnds;
  // The page ended too often and is not loaded again until the user asks.
  bool pageAbandoned = false;
  static constexpr int pageEndLimit = 3;
  static constexpr double pageEndWindow = 60.0;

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
  // The permission changed: the key tap, the page and the menu follow.
  void trustChanged(bool now);
  // "vantrel.state": writes the page state. Made on first use.
  std::unique_ptr<StateSaver> stateSaver_;
  StateSaver& stateSaver();
  // The last save of the page state failed; the menu says so until one succeeds.
  bool saveFailing_ = false;
};

}  // namespace vantrel
