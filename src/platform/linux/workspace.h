// Other applications and this process: opening addresses and programs, ending the process.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxWorkspace : public Workspace {
 public:
  std::optional<RunningApp> frontmostApplication() override;
  int64_t currentPid() override;
  void activateSelf() override;
  void deactivateSelf() override;
  void activate(const RunningApp& app) override;
  bool openURL(const std::string& url) override;
  void openApplication(const std::string& path, std::function<void(bool ok)> completion) override;
  void terminate() override;
};

}  // namespace vantrel::platform::linux_x11
