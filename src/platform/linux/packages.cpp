#include "platform/linux/packages.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace vantrel::platform::linux_x11 {
namespace {

namespace fs = std::filesystem;

bool listHolds(const fs::path& list, const std::vector<std::string>& paths) {
  std::ifstream file(list);
  std::string line;
  while (std::getline(file, line)) {
    if (std::find(paths.begin(), paths.end(), line) != paths.end()) return true;
  }
  return false;
}

}  // namespace

std::optional<SystemPackage> DpkgPackages::owner(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // With /bin a link to /usr/bin, a package may list either spelling.
  std::vector<std::string> paths = {path};
  paths.push_back(path.starts_with("/usr/") ? path.substr(4) : "/usr" + path);

  std::error_code error;
  std::vector<fs::path> lists;
  for (fs::directory_iterator entry(infoDirectory_, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().extension() == ".list") lists.push_back(entry->path());
  }
  // This application's own package first: the usual answer, found without reading the rest.
  std::stable_partition(lists.begin(), lists.end(), [](const fs::path& list) {
    const std::string stem = list.stem().string();
    return stem == "vantrel" || stem.starts_with("vantrel:");
  });
  for (const auto& list : lists) {
    if (!listHolds(list, paths)) continue;
    const std::string stem = list.stem().string();
    SystemPackage package;
    package.name = stem.substr(0, stem.find(':'));
    package.removeCommand = "sudo apt-get remove " + package.name;
    return package;
  }
  return std::nullopt;
}

}  // namespace vantrel::platform::linux_x11
