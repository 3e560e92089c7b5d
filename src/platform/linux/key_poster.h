// Synthetic key events. Not provided by this backend yet: no event is ever made.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxKeyPoster : public KeyPoster {
 public:
  uint64_t modifierFlags() override { return 0; }
  bool postKey(int64_t, bool, uint64_t, int64_t, const std::u16string&) override { return false; }
};

}  // namespace vantrel::platform::linux_x11
