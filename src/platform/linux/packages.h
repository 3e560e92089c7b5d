// The Debian package manager's record of which installed package owns which file.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class DpkgPackages : public Packages {
 public:
  // `query` is dpkg's query tool, the supported reader of its database.
  explicit DpkgPackages(std::string query = "/usr/bin/dpkg-query") : query_(std::move(query)) {}
  // The package that owns `path` (or its other spelling on a merged-/usr system), with
  // "sudo apt-get remove <package>" to remove it; none when no package does or the tool cannot
  // be run.
  std::optional<SystemPackage> owner(const std::string& path) override;

 private:
  std::string query_;
};

}  // namespace vantrel::platform::linux_x11
