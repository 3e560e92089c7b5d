// The overlay under Wayland: the same transparent GTK window and web view as on X11, made a
// layer surface (gtk-layer-shell) on the overlay layer, anchored to every edge of its output so
// that it covers the whole screen above every window. An empty input region passes the pointer
// through; the keyboard comes to it only while it is made key.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/overlay_window.h"
#include "platform/linux/screens.h"
#include "platform/linux/web_view.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class LayerOverlayWindow : public OverlayWindow {
 public:
  // `screens` outlives the window.
  LayerOverlayWindow(GdkDisplay* display, linux_x11::LinuxScreens& screens, Rect frame);
  LayerOverlayWindow(const LayerOverlayWindow&) = delete;
  LayerOverlayWindow& operator=(const LayerOverlayWindow&) = delete;

  Rect frame() override { return frame_; }
  // Moves the surface to the output holding the middle of `frame`; it covers that output.
  void setFrame(Rect frame) override;
  // While ignoring, the input region is the capture rectangle (empty without one): a Wayland
  // client sees the pointer only over its own surfaces, so the panel must be part of it.
  void setIgnoresMouseEvents(bool ignore) override;
  void setCaptureRect(std::optional<Rect> rect) override;
  void makeKeyAndOrderFront() override;
  void orderFrontRegardless() override;
  // Gives the keyboard back to the windows below; with `remap`, by hiding and showing the
  // surface again, for compositors that only then hand the focus on.
  void resignKey(bool remap);

  linux_x11::LinuxOverlayWindow& window() { return *window_; }

 private:
  void applyInputRegion();
  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer self);

  GdkDisplay* display_;
  linux_x11::LinuxScreens& screens_;
  std::unique_ptr<linux_x11::LinuxOverlayWindow> window_;
  Rect frame_;
  bool ignoresMouseEvents_ = true;
  std::optional<Rect> captureRect_;
};

class LayerWindows : public Windows {
 public:
  // `remapOnResign`: see LayerOverlayWindow::resignKey.
  LayerWindows(GdkDisplay* display, linux_x11::LinuxScreens& screens, std::string identifier,
               bool remapOnResign)
      : display_(display),
        screens_(screens),
        identifier_(std::move(identifier)),
        remapOnResign_(remapOnResign) {}

  OverlayWindow* createOverlay(Rect frame) override;
  WebView* createWebView(OverlayWindow* window, const WebViewConfig& config) override;
  // Every overlay gives the keyboard back.
  void resignKey();

 private:
  GdkDisplay* display_;
  linux_x11::LinuxScreens& screens_;
  std::string identifier_;
  bool remapOnResign_;
  std::vector<std::unique_ptr<LayerOverlayWindow>> windows_;
  std::vector<std::unique_ptr<linux_x11::LinuxWebView>> webViews_;
};

}  // namespace vantrel::platform::linux_wayland
