// Starting at login. Not provided by this backend yet.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxLoginItem : public LoginItem {
 public:
  Status status() override { return Status::notRegistered; }
  std::optional<std::string> registerItem() override { return "not available yet"; }
  std::optional<std::string> unregisterItem() override { return "not available yet"; }
};

}  // namespace vantrel::platform::linux_x11
