// The Debian package manager's record of which installed package owns which file.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class DpkgPackages : public Packages {
 public:
  // `infoDirectory` holds dpkg's "<package>[:<arch>].list" files, one owned path a line.
  explicit DpkgPackages(std::string infoDirectory = "/var/lib/dpkg/info")
      : infoDirectory_(std::move(infoDirectory)) {}
  // The package whose list holds `path` (or its other spelling on a merged-/usr system), with
  // "sudo apt-get remove <package>" to remove it.
  std::optional<SystemPackage> owner(const std::string& path) override;

 private:
  std::string infoDirectory_;
};

}  // namespace vantrel::platform::linux_x11
