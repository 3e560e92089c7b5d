#include "platform/linux/screens.h"

#include <algorithm>

#include "platform/linux/geometry.h"
#include "platform/linux/glib_support.h"

// Last: Xlib defines macros that clash with names of the interfaces above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace vantrel::platform::linux_x11 {

LinuxScreens::LinuxScreens(GdkDisplay* display)
    : display_(display), x11_(GDK_IS_X11_DISPLAY(display)) {
  if (x11_) {
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    int events = 0;
    int errors = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(x, &events, &errors) && XRRQueryVersion(x, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
      randrEvents_ = events;
    }
  }
  watch();
}

const MonitorLayout& LinuxScreens::layout() {
  if (!layout_) {
    const std::vector<Monitor> monitors = readMonitors();
    Rect root{};
    if (x11_) {
      Display* x = GDK_DISPLAY_XDISPLAY(display_);
      root = Rect{0, 0, static_cast<double>(WidthOfScreen(DefaultScreenOfDisplay(x))),
                  static_cast<double>(HeightOfScreen(DefaultScreenOfDisplay(x)))};
    } else {
      // Without a root window (Wayland): the box around the monitors.
      double right = 0;
      double bottom = 0;
      for (const Monitor& monitor : monitors) {
        right = std::max(right, monitor.bounds.x + monitor.bounds.w);
        bottom = std::max(bottom, monitor.bounds.y + monitor.bounds.h);
      }
      root = Rect{0, 0, right, bottom};
    }
    layout_ = arrangeMonitors(monitors, root, readWorkArea());
    const Rect& primary = layout_->space.primary;
    setPrimaryOrigin(Point{primary.x, primary.y});
  }
  return *layout_;
}

std::vector<Monitor> LinuxScreens::readMonitors() {
  std::vector<Monitor> result;
  if (randrEvents_ >= 0) {
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    int count = 0;
    if (XRRMonitorInfo* list = XRRGetMonitors(x, DefaultRootWindow(x), True, &count)) {
      for (int i = 0; i < count; ++i) {
        result.push_back(
            Monitor{Rect{static_cast<double>(list[i].x), static_cast<double>(list[i].y),
                         static_cast<double>(list[i].width), static_cast<double>(list[i].height)},
                    list[i].primary != 0});
      }
      XRRFreeMonitors(list);
    }
  }
  if (!result.empty()) return result;
  // Without RandR 1.5: the monitors GDK knows.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
  const int count = gdk_display_get_n_monitors(display_);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    result.push_back(Monitor{rectFromGdk(geometry), monitor == primary});
  }
  return result;
}

// The window manager's work area of the current desktop (_NET_WORKAREA), root coordinates.
std::optional<Rect> LinuxScreens::readWorkArea() {
  if (!x11_) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display_, "_NET_WORKAREA");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<Rect> result;
  if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 4096, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count >= 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    unsigned long desktop =
        gdk_x11_screen_get_current_desktop(gdk_display_get_default_screen(display_));
    if (desktop == 0xFFFFFFFF || 4 * desktop + 3 >= count) desktop = 0;
    const long* area = values + 4 * desktop;
    result = Rect{static_cast<double>(area[0]), static_cast<double>(area[1]),
                  static_cast<double>(area[2]), static_cast<double>(area[3])};
  }
  if (data) XFree(data);
  return result;
}

std::vector<Screen> LinuxScreens::screens() {
  return layout().screens();
}

std::optional<Screen> LinuxScreens::mainScreen() {
  auto list = layout().screens();
  if (list.empty()) return std::nullopt;
  return list.front();
}

void LinuxScreens::onChange(std::function<void()> handler) {
  handlers_.push_back(std::move(handler));
}

Point LinuxScreens::pointerLocation() {
  GdkSeat* seat = gdk_display_get_default_seat(display_);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Point{};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return layout().space.pointToScreen(Point{static_cast<double>(x), static_cast<double>(y)});
}

void LinuxScreens::watch() {
  auto notice = G_CALLBACK(+[](gpointer self) { static_cast<LinuxScreens*>(self)->changed(); });
  g_signal_connect_swapped(display_, "monitor-added", notice, this);
  g_signal_connect_swapped(display_, "monitor-removed", notice, this);
  GdkScreen* screen = gdk_display_get_default_screen(display_);
  g_signal_connect_swapped(screen, "monitors-changed", notice, this);
  g_signal_connect_swapped(screen, "size-changed", notice, this);

  if (!x11_) return;
  GdkWindow* root = gdk_screen_get_root_window(screen);
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  if (randrEvents_ >= 0) {
    // Monitors defined or removed, outputs switched, the primary moved. (GDK selects a part of
    // these on the same connection; this selection covers its part too.)
    XRRSelectInput(x, GDK_WINDOW_XID(root),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                       RROutputPropertyNotifyMask);
  }
  // The work area is a property of the root window that the window manager rewrites whenever a
  // panel or dock comes, goes or moves; the current desktop is another.
  gdk_window_set_events(
      root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, rootFilter, this);
}

GdkFilterReturn LinuxScreens::rootFilter(GdkXEvent* event, GdkEvent*, gpointer self) {
  auto* screens = static_cast<LinuxScreens*>(self);
  const auto* xevent = static_cast<XEvent*>(event);
  if (xevent->type == PropertyNotify) {
    const Atom atom = xevent->xproperty.atom;
    if (atom == gdk_x11_get_xatom_by_name_for_display(screens->display_, "_NET_WORKAREA") ||
        atom == gdk_x11_get_xatom_by_name_for_display(screens->display_, "_NET_CURRENT_DESKTOP")) {
      screens->changed();
    }
  } else if (screens->randrEvents_ >= 0 &&
             (xevent->type == screens->randrEvents_ + RRScreenChangeNotify ||
              xevent->type == screens->randrEvents_ + RRNotify)) {
    screens->changed();
  }
  return GDK_FILTER_CONTINUE;
}

void LinuxScreens::changed() {
  layout_.reset();
  if (pending_) return;
  pending_ = true;
  runOnMainLoop([this] {
    pending_ = false;
    // Read again now, so that threads converting accessibility points learn the new primary.
    layout();
    // A handler may add another; iterate over a copy.
    auto handlers = handlers_;
    for (auto& handler : handlers) handler();
  });
}

}  // namespace vantrel::platform::linux_x11
