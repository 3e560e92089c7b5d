#include "platform/linux/screens.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/geometry.h"
#include "platform/linux/glib_support.h"

namespace vantrel::platform::linux_x11 {
namespace {

Screen screenOf(GdkMonitor* monitor, double height) {
  GdkRectangle geometry;
  GdkRectangle workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  return Screen{rectFromX(geometry, height), rectFromX(workarea, height)};
}

}  // namespace

LinuxScreens::LinuxScreens(GdkDisplay* display) : display_(display) {}

std::vector<Screen> LinuxScreens::screens() {
  const double height = primaryHeight(display_);
  std::vector<Screen> result;
  const int count = gdk_display_get_n_monitors(display_);
  for (int i = 0; i < count; ++i) {
    result.push_back(screenOf(gdk_display_get_monitor(display_, i), height));
  }
  return result;
}

std::optional<Screen> LinuxScreens::mainScreen() {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
  if (!monitor && gdk_display_get_n_monitors(display_) > 0) {
    monitor = gdk_display_get_monitor(display_, 0);
  }
  if (!monitor) return std::nullopt;
  return screenOf(monitor, primaryHeight(display_));
}

void LinuxScreens::onChange(std::function<void()> handler) {
  handlers_.push_back(std::move(handler));
  if (!watching_) watch();
}

Point LinuxScreens::pointerLocation() {
  GdkSeat* seat = gdk_display_get_default_seat(display_);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Point{};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return pointFromX(x, y, primaryHeight(display_));
}

void LinuxScreens::watch() {
  watching_ = true;
  auto notice = G_CALLBACK(+[](gpointer self) { static_cast<LinuxScreens*>(self)->changed(); });
  g_signal_connect_swapped(display_, "monitor-added", notice, this);
  g_signal_connect_swapped(display_, "monitor-removed", notice, this);
  GdkScreen* screen = gdk_display_get_default_screen(display_);
  g_signal_connect_swapped(screen, "monitors-changed", notice, this);
  g_signal_connect_swapped(screen, "size-changed", notice, this);

  // The work area is a property of the root window that the window manager rewrites whenever a
  // panel or dock comes, goes or moves.
  GdkWindow* root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(
      root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, rootFilter, this);
}

GdkFilterReturn LinuxScreens::rootFilter(GdkXEvent* event, GdkEvent*, gpointer self) {
  auto* screens = static_cast<LinuxScreens*>(self);
  const auto* xevent = static_cast<XEvent*>(event);
  if (xevent->type == PropertyNotify &&
      xevent->xproperty.atom ==
          gdk_x11_get_xatom_by_name_for_display(screens->display_, "_NET_WORKAREA")) {
    screens->changed();
  }
  return GDK_FILTER_CONTINUE;
}

void LinuxScreens::changed() {
  if (pending_) return;
  pending_ = true;
  runOnMainLoop([this] {
    pending_ = false;
    // A handler may add another; iterate over a copy.
    auto handlers = handlers_;
    for (auto& handler : handlers) handler();
  });
}

}  // namespace vantrel::platform::linux_x11
