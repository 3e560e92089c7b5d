// The overlay: an undecorated, transparent toplevel above all ordinary windows on every desktop.
//
// Transparency needs a compositing manager. Without one the window would be painted opaque black
// over the whole work area, so while the screen is not composited the overlay stays unmapped
// (the page keeps running) and is shown as soon as a compositing manager starts.
#pragma once

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxScreens;

class LinuxOverlayWindow : public OverlayWindow {
 public:
  // Creates the window over `frame` (shell coordinates), ignoring mouse events, not shown.
  // `screens` converts between the shell's coordinates and X's.
  LinuxOverlayWindow(GdkDisplay* display, LinuxScreens& screens, Rect frame);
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
  // Whether the window can be shown without hiding the desktop behind black.
  bool canBeSeenThrough();
  // Maps and raises the window when it is wanted and can be seen through; unmaps it otherwise.
  bool show();
  static gboolean configured(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer self);
  static void compositedChanged(GdkScreen*, gpointer self);

  GdkDisplay* display_;
  LinuxScreens& screens_;
  GtkWidget* window_;
  // The frame last asked for, in X coordinates, replaced by what the window manager reports.
  GdkRectangle geometry_;
  bool ignoresMouseEvents_ = true;
  bool hasAlphaVisual_ = false;
  // The shell asked for the window to be shown.
  bool wanted_ = false;
  // The line about the missing compositing manager was written since the window was last shown.
  bool toldHidden_ = false;
};

}  // namespace vantrel::platform::linux_x11
