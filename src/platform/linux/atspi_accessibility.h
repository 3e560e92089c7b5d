// Trust and the focused element of other applications, through AT-SPI.
//
// X11 has no permission for watching or posting keys: the process is always trusted.
//
// The focused element is looked up when asked for, never followed through AT-SPI events (a
// listener anywhere makes every application send all of its events): the active window's
// process, the AT-SPI application of that process, and the focused element in it, or, fastest,
// the element found last time while it keeps the focus. AT-SPI's client library is not thread-safe,
// so all of it runs on one thread of its own, "vantrel.atspi", with its own GLib main context; the
// elements handed out carry each request over to that thread and wait for the answer (bounded
// by AT-SPI's own time-out, set through setMessagingTimeout). Offsets are AT-SPI's character
// offsets; rectangles and points are in screen coordinates.
//
// This process does not load the toolkit's own AT-SPI bridge (see the host): the bridge and
// this client would share AT-SPI's one connection and main context.
//
// Applications without accessible text give no caret.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class AtspiAccessibility : public Accessibility {
 public:
  // Starts the AT-SPI thread.
  AtspiAccessibility();
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool isTrusted() override { return true; }
  bool promptForTrust() override { return true; }
  void setMessagingTimeout(float seconds) override;
  std::shared_ptr<AXElement> focusedElement() override;

  struct Tracker;

 private:
  std::shared_ptr<Tracker> tracker_;
};

}  // namespace vantrel::platform::linux_x11
