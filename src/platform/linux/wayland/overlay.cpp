#include "platform/linux/wayland/overlay.h"

#include <gtk-layer-shell.h>

#include <cmath>

#include "platform/linux/geometry.h"

namespace vantrel::platform::linux_wayland {
namespace {

// The monitor holding the middle of `frame` (shell coordinates), else the first.
GdkMonitor* monitorFor(GdkDisplay* display, linux_x11::LinuxScreens& screens, const Rect& frame) {
  const GdkRectangle rect = linux_x11::rectToGdk(screens.layout().space.toRoot(frame));
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_point(display, rect.x + rect.width / 2, rect.y + rect.height / 2);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

}  // namespace

LayerOverlayWindow::LayerOverlayWindow(GdkDisplay* display, linux_x11::LinuxScreens& screens,
                                       Rect frame)
    : display_(display),
      screens_(screens),
      window_(std::make_unique<linux_x11::LinuxOverlayWindow>(display, screens, frame)),
      frame_(frame) {
  GtkWindow* window = window_->gtkWindow();
  gtk_layer_init_for_window(window);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_namespace(window, "vantrel");
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                    GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(window, edge, TRUE);
  }
  // Over the panels too: the screens are reported whole.
  gtk_layer_set_exclusive_zone(window, -1);
  gtk_layer_set_keyboard_interactivity(window, FALSE);
  if (GdkMonitor* monitor = monitorFor(display_, screens_, frame))
    gtk_layer_set_monitor(window, monitor);
  g_signal_connect_after(GTK_WIDGET(window), "map-event", G_CALLBACK(mapped), this);
}

void LayerOverlayWindow::setFrame(Rect frame) {
  frame_ = frame;
  if (GdkMonitor* monitor = monitorFor(display_, screens_, frame)) {
    gtk_layer_set_monitor(window_->gtkWindow(), monitor);
  }
}

void LayerOverlayWindow::setIgnoresMouseEvents(bool ignore) {
  ignoresMouseEvents_ = ignore;
  window_->setIgnoresMouseEvents(ignore);
  applyInputRegion();
}

void LayerOverlayWindow::setCaptureRect(std::optional<Rect> rect) {
  captureRect_ = rect;
  applyInputRegion();
}

void LayerOverlayWindow::applyInputRegion() {
  GtkWidget* widget = GTK_WIDGET(window_->gtkWindow());
  if (!ignoresMouseEvents_) {
    gtk_widget_input_shape_combine_region(widget, nullptr);
    gtk_widget_queue_draw(widget);
    return;
  }
  cairo_region_t* region = cairo_region_create();
  if (captureRect_ && captureRect_->w > 0 && captureRect_->h > 0) {
    const int x = static_cast<int>(std::floor(captureRect_->x));
    const int y = static_cast<int>(std::floor(captureRect_->y));
    const cairo_rectangle_int_t area{x, y, static_cast<int>(std::ceil(captureRect_->maxX())) - x,
                                     static_cast<int>(std::ceil(captureRect_->maxY())) - y};
    cairo_region_union_rectangle(region, &area);
  }
  gtk_widget_input_shape_combine_region(widget, region);
  cairo_region_destroy(region);
  // A Wayland surface takes its new input region with its next commit, which a redraw makes.
  gtk_widget_queue_draw(widget);
}

gboolean LayerOverlayWindow::mapped(GtkWidget*, GdkEvent*, gpointer self) {
  // After the window's own handler, which sets the shape it knows of.
  static_cast<LayerOverlayWindow*>(self)->applyInputRegion();
  return FALSE;
}

void LayerOverlayWindow::makeKeyAndOrderFront() {
  GtkWindow* window = window_->gtkWindow();
  gtk_layer_set_keyboard_interactivity(window, TRUE);
  gtk_widget_show_all(GTK_WIDGET(window));
  if (!gtk_window_get_focus(window)) {
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_grab_focus(child);
  }
}

void LayerOverlayWindow::orderFrontRegardless() {
  gtk_widget_show_all(GTK_WIDGET(window_->gtkWindow()));
}

void LayerOverlayWindow::resignKey(bool remap) {
  GtkWindow* window = window_->gtkWindow();
  if (!gtk_layer_get_keyboard_interactivity(window)) return;
  gtk_layer_set_keyboard_interactivity(window, FALSE);
  if (remap && gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_widget_hide(GTK_WIDGET(window));
    gtk_widget_show_all(GTK_WIDGET(window));
  }
}

OverlayWindow* LayerWindows::createOverlay(Rect frame) {
  windows_.push_back(std::make_unique<LayerOverlayWindow>(display_, screens_, frame));
  return windows_.back().get();
}

WebView* LayerWindows::createWebView(OverlayWindow* window, const WebViewConfig& config) {
  auto* overlay = dynamic_cast<LayerOverlayWindow*>(window);
  if (!overlay) return nullptr;
  webViews_.push_back(
      std::make_unique<linux_x11::LinuxWebView>(overlay->window(), config, identifier_));
  return webViews_.back().get();
}

void LayerWindows::resignKey() {
  for (auto& window : windows_) window->resignKey(remapOnResign_);
}

}  // namespace vantrel::platform::linux_wayland
