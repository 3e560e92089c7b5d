// Monitors of the X display as screens, their work areas, change notices and the pointer.
//
// The monitors are RandR's (version 1.5): the outputs the server drives and any monitor a user
// defined on top of them (a split wide screen, a virtual monitor), with the one RandR marks
// primary. They are read once per arrangement and kept until the server or the window manager
// says something changed.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/monitor_layout.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxScreens : public Screens {
 public:
  // Starts watching the display for changes of its monitors and work area.
  explicit LinuxScreens(GdkDisplay* display);
  LinuxScreens(const LinuxScreens&) = delete;
  LinuxScreens& operator=(const LinuxScreens&) = delete;

  std::vector<Screen> screens() override;
  std::optional<Screen> mainScreen() override;
  void onChange(std::function<void()> handler) override;
  Point pointerLocation() override;

  // The current arrangement; main thread.
  const MonitorLayout& layout();

 private:
  void watch();
  std::vector<Monitor> readMonitors();
  std::optional<Rect> readWorkArea();
  // Several X notices arrive for one rearrangement; the arrangement is read again when next
  // needed and the handlers run once, from the main loop.
  void changed();
  static GdkFilterReturn rootFilter(GdkXEvent* event, GdkEvent*, gpointer self);

  GdkDisplay* display_;
  bool x11_;  // an X display: RandR, the root window and its work area
  // The first RandR event number, or -1 without RandR 1.5 (GDK's monitors are used then).
  int randrEvents_ = -1;
  std::optional<MonitorLayout> layout_;
  std::vector<std::function<void()>> handlers_;
  bool pending_ = false;
};

}  // namespace vantrel::platform::linux_x11
