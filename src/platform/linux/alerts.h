// Modal warnings.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxAlerts : public Alerts {
 public:
  int runModal(const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons) override;
};

}  // namespace vantrel::platform::linux_x11
