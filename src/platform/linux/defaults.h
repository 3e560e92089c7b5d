// User defaults as one JSON object per application in the user's configuration directory.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxDefaults : public Defaults {
 public:
  // Keeps the defaults of `identifier` in "<XDG config dir>/<identifier>/defaults.json".
  explicit LinuxDefaults(std::string identifier);

  std::optional<std::string> string(const std::string& key) override;
  void setString(const std::string& key, const std::string& value) override;
  void removeDomain(const std::string& identifier) override;

  static std::string pathFor(const std::string& identifier);

 private:
  std::string path_;
};

}  // namespace vantrel::platform::linux_x11
