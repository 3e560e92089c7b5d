#include "platform/linux/gtk_start.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace vantrel::platform::linux_x11 {

GdkDisplay* startGtk(const char* backend) {
  gdk_set_allowed_backends(backend);
  // This process reads other applications through AT-SPI's client library, which shares one
  // connection and main context with the toolkit's AT-SPI bridge, so GTK must not load the
  // bridge when it starts. Programs started later get the environment as it was.
  const char* noBridge = g_getenv("NO_AT_BRIDGE");
  const std::optional<std::string> savedNoBridge =
      noBridge ? std::optional<std::string>(noBridge) : std::nullopt;
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_set_prgname("vantrel");
  // The page's process paints with the CPU and composites with GL. Painting with GL as well, on
  // the software GL renderer where there is no GPU, crashed the page's process inside that
  // renderer (on one of the engine's worker threads) in long runs of shots; painting with the
  // CPU did not. Set before any thread starts, and only where the user has not chosen; the page's
  // processes inherit it.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  const bool started = gtk_init_check(nullptr, nullptr);
  if (savedNoBridge) {
    g_setenv("NO_AT_BRIDGE", savedNoBridge->c_str(), TRUE);
  } else {
    g_unsetenv("NO_AT_BRIDGE");
  }
  return started ? gdk_display_get_default() : nullptr;
}

}  // namespace vantrel::platform::linux_x11
