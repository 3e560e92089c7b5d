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
// Offsets are AT-SPI's character offsets; rectangles and points are in accessibility
// coordinates (from the primary monitor's top-left corner).
//
// Toolkits differ: the process says on the session bus that an assistive client runs, so that
// Qt and browsers started later expose themselves, and reads an attribute of each application
// it meets, which makes a browser build its pages' trees; applications without the collection
// interface (GTK 4, Qt) are walked for the focused element; elements that know only window
// coordinates (GTK 4) are moved by the active window's origin; a field whose characters have no
// usable rectangle yet (a browser's first answers) stands in with its own left edge.
//
// This process does not load the toolkit's own AT-SPI bridge (see the host).
//
// Applications without accessible text give no caret.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class AtspiAccessibility : public Accessibility {
 public:
  // The window in front: its process, and the top-left corner of its content on the screen.
  struct FrontWindow {
    unsigned process = 0;
    std::optional<Point> origin;
  };
  using FrontWindowSource = std::function<std::optional<FrontWindow>()>;

  // `frontWindow` tells which window is in front (any thread); by default the X window
  // manager's active window.
  explicit AtspiAccessibility(FrontWindowSource frontWindow = nullptr);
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
