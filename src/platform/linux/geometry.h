// Conversion between X screen coordinates (origin at the top-left corner of the X screen, y
// down) and the shell's screen coordinates (origin at the bottom-left corner of the primary
// screen, y up).
#pragma once

#include <gdk/gdk.h>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

// Height of the primary screen in X terms: the monitor whose X origin is (0, 0), else the first
// monitor, else the whole X screen.
double primaryHeight(GdkDisplay* display);

Rect rectFromX(const GdkRectangle& rect, double primaryHeight);
GdkRectangle rectToX(const Rect& rect, double primaryHeight);
Point pointFromX(double x, double y, double primaryHeight);

}  // namespace vantrel::platform::linux_x11
