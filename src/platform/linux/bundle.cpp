#include "platform/linux/bundle.h"

#include <filesystem>
#include <system_error>

#include "common/build_config.h"
#include "common/settings.h"

namespace vantrel::platform::linux_x11 {

LinuxBundle::LinuxBundle(const std::string& executable) : executable_(executable) {
  namespace fs = std::filesystem;
  location_ = fs::path(executable).parent_path().string();
  // In the build tree resources sit beside the executable; installed, under the prefix's share.
  std::error_code error;
  const fs::path beside = fs::path(location_) / "resources";
  if (fs::is_directory(beside, error)) {
    resources_ = beside.string();
  } else {
    resources_ = (fs::path(location_).parent_path() / "share" / "vantrel").string();
  }
}

std::string LinuxBundle::executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::optional<std::string> LinuxBundle::identifier() {
  return std::string(settings::defaultIdentifier);
}

std::optional<std::string> LinuxBundle::shortVersion() {
  return std::string(VANTREL_VERSION);
}

std::string LinuxBundle::resourceDirectory() {
  return resources_;
}

std::string LinuxBundle::location() {
  return location_;
}

std::optional<std::string> LinuxBundle::resourcePath(const std::string& name,
                                                     const std::string& type) {
  const std::string path = resources_ + "/" + name + (type.empty() ? "" : "." + type);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

}  // namespace vantrel::platform::linux_x11
