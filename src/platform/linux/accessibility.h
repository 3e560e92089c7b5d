// Trust and the focused element of another application.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

// X11 has no permission for watching or posting keys: the process is always trusted. The
// focused element of other applications is not read yet.
class LinuxAccessibility : public Accessibility {
 public:
  bool isTrusted() override { return true; }
  bool promptForTrust() override { return true; }
  void setMessagingTimeout(float) override {}
  std::shared_ptr<AXElement> focusedElement() override { return nullptr; }
};

}  // namespace vantrel::platform::linux_x11
