// The page bridge: owns the overlay window and the web view that runs the page, the page's API
// object (`window.zindle`), the dispatcher of the page's messages and the saved page state.
// Subsystems register a handler per message type and call the page through its typed hooks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/state_saver.h"
#include "platform/platform.h"

namespace vantrel {

// The page's hooks: the shell calls the page only through these.
enum class PageHook {
  trigger,
  snipe,
  nextGun,
  nextMagazine,
  copied,
  copiedOther,
  panel,
  hidden,
  shotAt,
  hotkeysUnavailable,
  shotFailed,
};

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  using Handler = std::function<void(const nlohmann::json& body)>;
  using QueueMaker = std::function<std::unique_ptr<platform::SerialQueue>(const std::string&)>;

  struct Hooks {
    // The page's process ended: whatever the page held (keys, panel, keyboard) is given back.
    std::function<void()> pageEnded;
    // A value the status menu shows changed (save failing, page abandoned).
    std::function<void()> changed;
  };

  PageBridge(platform::Windows& windows, platform::Screens& screens, platform::Bundle& bundle,
             platform::Defaults& defaults, platform::MainQueue& mainQueue, platform::Clock& clock,
             QueueMaker makeQueue, Hooks hooks);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The screen that holds the menu bar: the first with its origin at (0, 0), else the first, else
  // the main screen.
  static std::optional<platform::Screen> primaryScreen(platform::Screens& screens);
  // The page's address under the app's scheme.
  static std::string pageAddress();

  // ---- Overlay window and web view (overlay.cpp) ----
  // Builds the window and the web view and loads the page; once, at launch.
  void buildWindow();
  // Keeps the overlay on the primary screen's visible frame.
  void screenParametersChanged();
  platform::OverlayWindow* window() { return window_; }
  platform::WebView* webView() { return webView_; }

  // ---- The page's process ending (web_process.cpp) ----
  // Frees what the page held and loads the page again, unless it ended too often lately.
  void webProcessEnded(platform::WebProcessEnd reason);
  // Loads the page again with a fresh bridge script; also the menu's retry after giving up.
  void reopenPage();
  // The page ended too often and is not loaded again until the user asks.
  bool pageAbandoned() const { return pageAbandoned_; }
  static constexpr int pageEndLimit = 3;
  static constexpr double pageEndWindow = 60.0;

  // ---- Messages and hooks (page_bridge.cpp) ----
  // Registers the handler of the page's messages of `type` (one per type).
  void handle(const std::string& type, Handler handler);
  void userContentControllerDidReceive(const nlohmann::json& body);
  void call(PageHook hook, const std::vector<nlohmann::json>& arguments = {});
  // Tells the page the permission's state, now and in every script built from here on.
  void setTrusted(bool trusted);
  std::string bridgeScript(bool trustedValue, const std::string& stateLiteral) const;

  // ---- Page state ----
  std::string savedStateLiteral();
  // Writes the page state still waiting to be saved, now; before the process ends or another
  // instance reads the settings.
  void flushSaves();
  // Drops the page state still waiting to be saved and saves nothing more (the settings are
  // about to be removed).
  void stopSaving();
  // The last save of the page state failed; the menu says so until one succeeds.
  bool saveFailing() const { return saveFailing_; }

 private:
  void stateSaved(const SaveOutcome& outcome);
  StateSaver& stateSaver();

  platform::Windows& windows_;
  platform::Screens& screens_;
  platform::Bundle& bundle_;
  platform::Defaults& defaults_;
  platform::MainQueue& mainQueue_;
  platform::Clock& clock_;
  QueueMaker makeQueue_;
  Hooks hooks_;

  platform::OverlayWindow* window_ = nullptr;
  platform::WebView* webView_ = nullptr;
  std::unordered_map<std::string, Handler> handlers_;
  bool trusted_ = false;
  // "vantrel.state": writes the page state. Made on first use.
  std::unique_ptr<StateSaver> stateSaver_;
  bool saveFailing_ = false;
  // Monotonic times at which the page's process ended within the last `pageEndWindow` seconds.
  std::vector<double> pageEnds_;
  bool pageAbandoned_ = false;
};

}  // namespace vantrel
