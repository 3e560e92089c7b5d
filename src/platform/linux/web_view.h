// The page's web view: WebKitGTK with its own context, the app's scheme, the bridge script and
// message handler.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/overlay_window.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxWebView : public WebView {
 public:
  // Fills `window` with a transparent web view configured by `config`; web data and caches go
  // to the configured directories, or under the user's data and cache directories in
  // `identifier`/webkit.
  LinuxWebView(LinuxOverlayWindow& window, const WebViewConfig& config,
               const std::string& identifier);
  LinuxWebView(const LinuxWebView&) = delete;
  LinuxWebView& operator=(const LinuxWebView&) = delete;

  void load(const std::string& url) override;
  void setUserScript(const std::string& script) override;
  void evaluate(const std::string& script, std::function<void(EvalResult)> completion) override;
  // Clears every kind of website data through the engine's data manager, waiting for it on the
  // main loop for at most three seconds.
  void clearStoredData() override;

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer self);
  // True when `uri` is served by the application's own scheme.
  bool ownAddress(const char* uri) const;

  WebViewConfig config_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // owned by the view
};

}  // namespace vantrel::platform::linux_x11
