#include "platform/linux/windows.h"

namespace vantrel::platform::linux_x11 {

OverlayWindow* LinuxWindows::createOverlay(Rect frame) {
  windows_.push_back(std::make_unique<LinuxOverlayWindow>(display_, screens_, frame));
  return windows_.back().get();
}

WebView* LinuxWindows::createWebView(OverlayWindow* window, const WebViewConfig& config) {
  auto* overlay = dynamic_cast<LinuxOverlayWindow*>(window);
  if (!overlay) return nullptr;
  webViews_.push_back(std::make_unique<LinuxWebView>(*overlay, config, identifier_));
  return webViews_.back().get();
}

}  // namespace vantrel::platform::linux_x11
