// The file system: home, temporary directory, and the few file operations the shell needs.
#pragma once

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxFiles : public Files {
 public:
  std::string homeDirectory() override;
  std::string temporaryDirectory() override;
  std::optional<std::string> createDirectory(const std::string& path) override;
  std::optional<std::string> move(const std::string& from, const std::string& to) override;
  std::optional<std::string> remove(const std::string& path) override;
  std::optional<std::string> trash(const std::string& path) override;
  std::optional<std::vector<std::string>> list(const std::string& directory) override;
  // The web engine's data, the caches, the rest of the data folder, the state folder.
  std::vector<std::string> traceLocations(const std::string& identifier) override;
  Kind kind(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, size_t limit) override;
  std::optional<std::string> sha256(const std::string& path) override;
  std::optional<std::string> removeEntry(const std::string& path) override;
};

}  // namespace vantrel::platform::linux_x11
