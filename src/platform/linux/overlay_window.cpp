#include "platform/linux/overlay_window.h"

#include "common/debug_log.h"
#include "platform/linux/geometry.h"
#include "platform/linux/screens.h"
#include "platform/linux/workspace.h"

// Last: Xlib defines macros that clash with names of the interfaces above.
#include <gdk/gdkx.h>

namespace vantrel::platform::linux_x11 {
namespace {

// Clears the whole window to transparent before the web view paints on top.
gboolean clearBackground(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

LinuxOverlayWindow::LinuxOverlayWindow(GdkDisplay* display, LinuxScreens& screens, Rect frame)
    : display_(display), screens_(screens), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Vantrel");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_accept_focus(window, TRUE);

  // Per-pixel alpha needs the screen's RGBA visual (and a compositing manager to show it).
  GdkScreen* screen = gdk_display_get_default_screen(display_);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(window_, visual);
    hasAlphaVisual_ = true;
  }
  g_signal_connect(screen, "composited-changed", G_CALLBACK(compositedChanged), this);
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(clearBackground), nullptr);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configured), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(mapped), this);

  setIgnoresMouseEvents(true);
  place(rectToGdk(screens_.layout().space.toRoot(frame)));
}

Rect LinuxOverlayWindow::frame() {
  return screens_.layout().space.toScreen(rectFromGdk(geometry_));
}

void LinuxOverlayWindow::setFrame(Rect frame) {
  place(rectToGdk(screens_.layout().space.toRoot(frame)));
  gtk_widget_queue_draw(window_);
}

void LinuxOverlayWindow::place(const GdkRectangle& rect) {
  geometry_ = rect;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_move(window, rect.x, rect.y);
  gtk_window_resize(window, rect.width > 0 ? rect.width : 1, rect.height > 0 ? rect.height : 1);
}

gboolean LinuxOverlayWindow::configured(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  // GDK reports toplevel positions in root coordinates.
  static_cast<LinuxOverlayWindow*>(self)->geometry_ =
      GdkRectangle{event->x, event->y, event->width, event->height};
  return FALSE;
}

gboolean LinuxOverlayWindow::mapped(GtkWidget*, GdkEvent*, gpointer self) {
  // A reparenting window manager copies the client's input shape to its frame only when told of
  // a change after it took the window over; a shape set before mapping would leave the frame
  // catching the clicks. Set it again now that the window is managed.
  static_cast<LinuxOverlayWindow*>(self)->applyInputShape();
  return FALSE;
}

void LinuxOverlayWindow::setIgnoresMouseEvents(bool ignore) {
  ignoresMouseEvents_ = ignore;
  applyInputShape();
}

void LinuxOverlayWindow::applyInputShape() {
  // An empty input shape sends every pointer event to the windows below; no shape restores the
  // whole window.
  if (ignoresMouseEvents_) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
}

bool LinuxOverlayWindow::canBeSeenThrough() {
  return hasAlphaVisual_ && gdk_screen_is_composited(gtk_widget_get_screen(window_));
}

bool LinuxOverlayWindow::show() {
  if (!wanted_) return false;
  if (!canBeSeenThrough()) {
    if (gtk_widget_get_visible(window_)) gtk_widget_hide(window_);
    if (!toldHidden_) {
      toldHidden_ = true;
      writeStandardError(
          hasAlphaVisual_
              ? "vantrel: the screen has no compositing manager, so the overlay stays hidden until "
                "one runs (start one, for example xcompmgr or picom)\n"
              : "vantrel: the X screen has no visual with transparency, so the overlay stays "
                "hidden\n");
    }
    return false;
  }
  toldHidden_ = false;
  gtk_widget_show_all(window_);
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window_)) gdk_window_raise(gdkWindow);
  return true;
}

void LinuxOverlayWindow::compositedChanged(GdkScreen*, gpointer self) {
  static_cast<LinuxOverlayWindow*>(self)->show();
}

void LinuxOverlayWindow::makeKeyAndOrderFront() {
  wanted_ = true;
  if (!show()) return;
  // Keys go to the page: the web view is the window's focus widget.
  if (!gtk_window_get_focus(GTK_WINDOW(window_))) {
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_grab_focus(child);
  }
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
    requestActivation(display_, GDK_WINDOW_XID(gdkWindow));
  }
}

void LinuxOverlayWindow::orderFrontRegardless() {
  wanted_ = true;
  show();
}

}  // namespace vantrel::platform::linux_x11
