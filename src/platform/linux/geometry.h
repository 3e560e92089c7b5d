// Between GDK's rectangles in root coordinates and the shell's, and the primary monitor's place
// for the threads that convert accessibility coordinates.
#pragma once

#include <gdk/gdk.h>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

Rect rectFromGdk(const GdkRectangle& rect);
// Rounded to whole pixels.
GdkRectangle rectToGdk(const Rect& rect);

// The primary monitor's top-left corner in root coordinates, as the screens last read it. Any
// thread; (0, 0) until the screens have been read.
Point primaryOrigin();
void setPrimaryOrigin(Point origin);

// Root coordinates into accessibility coordinates (origin at the primary's top-left corner). Any
// thread.
Point accessibilityFromRoot(Point root);
Rect accessibilityFromRoot(const Rect& root);

}  // namespace vantrel::platform::linux_x11
