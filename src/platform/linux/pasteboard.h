// The clipboard. Not provided by this backend yet: it is always empty and never changes.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxPasteboard : public Pasteboard {
 public:
  int64_t changeCount() override { return 0; }
  std::vector<std::string> types() override { return {}; }
  std::optional<std::string> string() override { return std::nullopt; }
  void setString(const std::string&) override {}
};

}  // namespace vantrel::platform::linux_x11
