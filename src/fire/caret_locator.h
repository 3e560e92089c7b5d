// The caret locator: asks the focused element of the frontmost application where its text caret
// or selection is. A probe that answers slowly silences the locator for a quiet period.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vantrel {

class CaretLocator {
 public:
  CaretLocator(platform::Accessibility& accessibility, platform::Clock& clock);
  CaretLocator(const CaretLocator&) = delete;
  CaretLocator& operator=(const CaretLocator&) = delete;

  // Any thread (the fire queue, or the main thread in a dry run). Screen coordinates, y upwards
  // from the primary screen's bottom edge; none without permission, focus or a usable answer.
  // A probe run `ahead` of its shot (when the hotkey arrives) that is slow and finds nothing
  // leaves the quiet period to the shot's own probe: the application in front may only have
  // been busy with the focus change a hotkey makes.
  std::optional<platform::Point> caretPoint(bool ahead = false);
  // Main thread, when a shot may follow (a hotkey went to the page): lets the platform get ready
  // for the probe. Nothing without permission or during a quiet period.
  void prepare();

  static std::optional<platform::Rect> textBounds(platform::AXElement& element, int64_t location,
                                                  int64_t length);
  static std::optional<std::string> textString(platform::AXElement& element, int64_t location,
                                               int64_t length);
  static std::optional<double> elementTop(platform::AXElement& element);

 private:
  platform::Accessibility& accessibility_;
  platform::Clock& clock_;
  // Until this monotonic time probes return nothing.
  std::atomic<double> quietUntil_;
};

}  // namespace vantrel
