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
  // A defaults file that exists but cannot be read as a JSON object is never overwritten: it is
  // moved aside to "defaults.json.unreadable-<UTC time>" first, with one line on standard error;
  // when it cannot be moved aside nothing is written and the write fails.
  std::optional<std::string> setString(const std::string& key, const std::string& value) override;
  void removeDomain(const std::string& identifier) override;
  bool contains(const std::string& key) override;
  // Writes the value under `key` to "<key>.unreadable-<UTC time>.json" beside the defaults file.
  std::optional<std::string> keepAside(const std::string& key) override;

  static std::string pathFor(const std::string& identifier);

 private:
  std::string path_;
};

}  // namespace vantrel::platform::linux_x11
