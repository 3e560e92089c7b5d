// Notices posted by other processes. Not provided by this backend yet: nothing is ever observed.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxNotifications : public Notifications {
 public:
  void observe(const std::string&, std::function<void()>) override {}
};

}  // namespace vantrel::platform::linux_x11
