// The session-wide key hook. Not provided by this backend yet: the hook is always refused.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxKeyTapService : public KeyTapService {
 public:
  bool start(const std::string&, std::function<bool(const KeyEvent&)>) override { return false; }
  void reenable() override {}
  void stop() override {}
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>&) override {}
};

}  // namespace vantrel::platform::linux_x11
