// The shot marker: tells the page where a shot lands, at the text caret when the locator found
// it and at the pointer otherwise, in page coordinates.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace vantrel {

class PageBridge;

class ShotMarker {
 public:
  ShotMarker(platform::Screens& screens, PageBridge& bridge);

  // Main thread. `at`: the caret in screen coordinates (y upwards), none for the pointer.
  void showShot(std::optional<platform::Point> at, const std::string& text);

 private:
  platform::Screens& screens_;
  PageBridge& bridge_;
};

}  // namespace vantrel
