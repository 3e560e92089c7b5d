#include "platform/linux/geometry.h"

#include <cmath>

namespace vantrel::platform::linux_x11 {

double primaryHeight(GdkDisplay* display) {
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    if (geometry.x == 0 && geometry.y == 0) return geometry.height;
  }
  if (count > 0) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &geometry);
    return geometry.height;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gdk_screen_get_height(gdk_display_get_default_screen(display));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

Rect rectFromX(const GdkRectangle& rect, double primaryHeight) {
  return Rect{static_cast<double>(rect.x), primaryHeight - (rect.y + rect.height),
              static_cast<double>(rect.width), static_cast<double>(rect.height)};
}

GdkRectangle rectToX(const Rect& rect, double primaryHeight) {
  GdkRectangle result;
  result.x = static_cast<int>(std::lround(rect.x));
  result.y = static_cast<int>(std::lround(primaryHeight - (rect.y + rect.h)));
  result.width = static_cast<int>(std::lround(rect.w));
  result.height = static_cast<int>(std::lround(rect.h));
  return result;
}

Point pointFromX(double x, double y, double primaryHeight) {
  return Point{x, primaryHeight - y};
}

}  // namespace vantrel::platform::linux_x11
