// The overlay window and its web view: built once at launch, kept on the primary screen's
// visible frame.
#include <memory>

#include "app/app.h"
#include "common/settings.h"
#include "host/web_asset_handler.h"
#include "watchers/trust_watcher.h"

namespace vantrel {

void App::buildWindow() {
  auto screen = primaryScreen(*platform_.screens);
  platform::Rect frame = screen ? screen->visibleFrame : platform::Rect{};

  window = platform_.windows->createOverlay(frame);
  window->setIgnoresMouseEvents(passingThrough);

  auto handler = std::make_shared<WebAssetHandler>(platform_.bundle->resourceDirectory() + "/web");
  std::weak_ptr<App> weak = weak_from_this();

  platform::WebViewConfig config;
  config.scheme = std::string(settings::webScheme);
  config.schemeHandler = [handler](const std::string& url) { return handler->serve(url); };
  config.messageHandlerName = "gun";
  config.onMessage = [weak](const nlohmann::json& body) {
    if (auto app = weak.lock()) app->userContentControllerDidReceive(body);
  };
  config.userScript = bridgeScript(trust_->trusted() || settings::dryRun, savedStateLiteral());
  config.onProcessEnded = [weak](platform::WebProcessEnd reason) {
    if (auto app = weak.lock()) app->webProcessEnded(reason);
  };

  webView = platform_.windows->createWebView(window, config);
  webView->load(pageAddress());
  window->orderFrontRegardless();
}

std::string App::pageAddress() {
  return std::string(settings::webScheme) + "://app/renderer/index.html";
}

}  // namespace vantrel
