// The overlay window and its web view: built once at launch, kept on the primary screen's
// visible frame.
#include <memory>

#include "common/settings.h"
#include "host/page_bridge.h"
#include "host/web_asset_handler.h"

namespace vantrel {

std::optional<platform::Screen> PageBridge::primaryScreen(platform::Screens& screens) {
  auto list = screens.screens();
  for (const auto& screen : list) {
    if (screen.frame.x == 0 && screen.frame.y == 0) return screen;
  }
  if (!list.empty()) return list.front();
  return screens.mainScreen();
}

void PageBridge::buildWindow() {
  auto screen = primaryScreen(screens_);
  platform::Rect frame = screen ? screen->visibleFrame : platform::Rect{};

  window_ = windows_.createOverlay(frame);
  // The pointer passes through until the panel is open and the pointer over it.
  window_->setIgnoresMouseEvents(true);

  auto handler = std::make_shared<WebAssetHandler>(bundle_.resourceDirectory() + "/web");
  std::weak_ptr<PageBridge> weak = weak_from_this();

  platform::WebViewConfig config;
  config.scheme = std::string(settings::webScheme);
  config.schemeHandler = [handler](const std::string& url) { return handler->serve(url); };
  config.messageHandlerName = "gun";
  config.onMessage = [weak](const nlohmann::json& body) {
    if (auto bridge = weak.lock()) bridge->userContentControllerDidReceive(body);
  };
  config.userScript = bridgeScript(trusted_ || settings::dryRun, savedStateLiteral());
  config.onProcessEnded = [weak](platform::WebProcessEnd reason) {
    if (auto bridge = weak.lock()) bridge->webProcessEnded(reason);
  };

  webView_ = windows_.createWebView(window_, config);
  webView_->load(pageAddress());
  window_->orderFrontRegardless();
}

void PageBridge::screenParametersChanged() {
  auto screen = primaryScreen(screens_);
  if (window_ && screen) window_->setFrame(screen->visibleFrame);
}

std::string PageBridge::pageAddress() {
  return std::string(settings::webScheme) + "://app/renderer/index.html";
}

}  // namespace vantrel
