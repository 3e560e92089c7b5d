// Trust and the focused element of other applications, through AT-SPI.
//
// X11 has no permission for watching or posting keys: the process is always trusted.
//
// The focused element is looked up when a shot asks for it, never followed through AT-SPI
// events: an event listener anywhere makes every application send all of its events. The
// lookup is the active window's process, the AT-SPI application of that process, and the
// focused element in it, or, fastest, the element found last time while it keeps the focus.
//
// AT-SPI is spoken over a D-Bus connection of this class's own, on the calling thread (GDBus is
// thread-safe), bounded by setMessagingTimeout. An application's accessibility bridge turns on
// all of its event handling for as long as any client that called it stays connected, so the
// connection is closed once it has been idle for a moment, and opened again for the next shot
// (ahead of it, on the thread "vantrel.atspi", when asked to prepare).
// Offsets are AT-SPI's character offsets; rectangles and points are in screen coordinates.
//
// This process does not load the toolkit's own AT-SPI bridge (see the host).
//
// Applications without accessible text give no caret.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class AtspiAccessibility : public Accessibility {
 public:
  AtspiAccessibility();
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool isTrusted() override { return true; }
  bool promptForTrust() override { return true; }
  void setMessagingTimeout(float seconds) override;
  std::shared_ptr<AXElement> focusedElement() override;
  void prepare() override;

  struct Tracker;

 private:
  std::shared_ptr<Tracker> tracker_;
};

}  // namespace vantrel::platform::linux_x11
