// The overlay: an undecorated, transparent toplevel above all ordinary windows on every desktop.
#pragma once

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxOverlayWindow : public OverlayWindow {
 public:
  // Creates the window over `frame` (shell coordinates), ignoring mouse events, not shown.
  LinuxOverlayWindow(GdkDisplay* display, Rect frame);
  LinuxOverlayWindow(const LinuxOverlayWindow&) = delete;
  LinuxOverlayWindow& operator=(const LinuxOverlayWindow&) = delete;

  Rect frame() override;
  void setFrame(Rect frame) override;
  void setIgnoresMouseEvents(bool ignore) override;
  void makeKeyAndOrderFront() override;
  void orderFrontRegardless() override;

  GtkWindow* gtkWindow() const { return GTK_WINDOW(window_); }

 private:
  void place(const GdkRectangle& rect);
  void applyInputShape();
  static gboolean configured(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer self);

  GdkDisplay* display_;
  GtkWidget* window_;
  // The frame last asked for, in X coordinates, replaced by what the window manager reports.
  GdkRectangle geometry_;
  bool ignoresMouseEvents_ = true;
};

}  // namespace vantrel::platform::linux_x11
