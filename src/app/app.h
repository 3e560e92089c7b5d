// The one application object: owner of all run-time state of the shell, receiver of the page's
// bridge messages and target of every status-menu command. Every field is read and written on the
// main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace vantrel {

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(platform::Platform& platform);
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

  // ---- Bridge (host/bridge.cpp) ----
  void userContentControllerDidReceive(const nlohmann::json& body);
  void call(const std::string& name, const std::vector<nlohmann::json>& arguments = {});
  std::string savedStateLiteral();
  std::string bridgeScript(bool trustedValue, const std::string& stateLiteral) const;

  platform::Platform& platform() { return platform_; }

  // ---- Stored fields, in declaration order ----
  platform::OverlayWindow* window = nullptr;
  platform::WebView* webView = nullptr;
  platform::StatusItem* statusItem = nullptr;
  std::string keyHint;
  std::string panelKeyLabel;
  std::string statusText = "권총 · 현장 탄창 0/0";
  bool hudHidden = false;
  int64_t lastChange = 0;
  int64_t ownChange = -1;
  std::unique_ptr<platform::SerialQueue> fireQueue;
  bool trusted = false;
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

 private:
  platform::Platform& platform_;
};

}  // namespace vantrel
