// Creates and owns the overlay windows and their web views.
#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/overlay_window.h"
#include "platform/linux/screens.h"
#include "platform/linux/web_view.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxWindows : public Windows {
 public:
  LinuxWindows(GdkDisplay* display, LinuxScreens& screens, std::string identifier)
      : display_(display), screens_(screens), identifier_(std::move(identifier)) {}

  OverlayWindow* createOverlay(Rect frame) override;
  WebView* createWebView(OverlayWindow* window, const WebViewConfig& config) override;

 private:
  GdkDisplay* display_;
  LinuxScreens& screens_;
  std::string identifier_;
  std::vector<std::unique_ptr<LinuxOverlayWindow>> windows_;
  std::vector<std::unique_ptr<LinuxWebView>> webViews_;
};

}  // namespace vantrel::platform::linux_x11
