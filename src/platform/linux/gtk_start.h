// GTK's start for both Linux desktops: the environment the toolkit and the page's processes
// must see, then the toolkit itself on the one display backend asked for.
#pragma once

#include <gdk/gdk.h>

namespace vantrel::platform::linux_x11 {

// Starts GTK on `backend` ("x11" or "wayland"). Returns the default display, or null when GTK
// could not open one. The toolkit's own AT-SPI bridge stays unloaded (this process reads other
// applications through AT-SPI's client library); the environment is left as it was found for
// programs started later, apart from the page's rendering choice, which they inherit.
GdkDisplay* startGtk(const char* backend);

}  // namespace vantrel::platform::linux_x11
