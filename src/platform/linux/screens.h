// Monitors of the X display as screens, their work areas, change notices and the pointer.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxScreens : public Screens {
 public:
  explicit LinuxScreens(GdkDisplay* display);
  LinuxScreens(const LinuxScreens&) = delete;
  LinuxScreens& operator=(const LinuxScreens&) = delete;

  std::vector<Screen> screens() override;
  std::optional<Screen> mainScreen() override;
  void onChange(std::function<void()> handler) override;
  Point pointerLocation() override;

 private:
  void watch();
  // Several X notices arrive for one rearrangement; they are folded into one call of the
  // handlers from the main loop.
  void changed();
  static GdkFilterReturn rootFilter(GdkXEvent* event, GdkEvent*, gpointer self);

  GdkDisplay* display_;
  std::vector<std::function<void()>> handlers_;
  bool watching_ = false;
  bool pending_ = false;
};

}  // namespace vantrel::platform::linux_x11
