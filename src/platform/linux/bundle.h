// The application's identity and where its executable and resources are.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxBundle : public Bundle {
 public:
  // `executable` is the path of the running executable.
  explicit LinuxBundle(const std::string& executable);

  std::optional<std::string> identifier() override;
  std::optional<std::string> shortVersion() override;
  std::string resourceDirectory() override;
  std::string location() override;
  std::optional<std::string> resourcePath(const std::string& name,
                                          const std::string& type) override;
  std::string executable() override { return executable_; }

  // The running executable's path, from /proc/self/exe; empty when it cannot be read.
  static std::string executablePath();

 private:
  std::string executable_;
  std::string location_;
  std::string resources_;
};

}  // namespace vantrel::platform::linux_x11
