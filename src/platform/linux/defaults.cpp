#include "platform/linux/defaults.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/debug_log.h"
#include "common/result.h"
#include "platform/linux/atomic_file.h"

namespace vantrel::platform::linux_x11 {
namespace {

// The stored object; none when the file is missing, unreadable or not a JSON object.
std::optional<nlohmann::json> load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  auto object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  return object;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// "YYYYmmdd-HHMMSS" in UTC.
std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// Gives the existing file `from` the name `stem` + `suffix`, or `stem` + "-2" + `suffix` and so
// on when that is taken, without ever replacing a file; `from` keeps its own name too. Returns
// the new name.
Result<std::string> linkUnderFreeName(const std::string& from, const std::string& stem,
                                      const std::string& suffix) {
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string name =
        stem + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + suffix;
    if (::link(from.c_str(), name.c_str()) == 0) {
      syncDirectory(std::filesystem::path(name).parent_path().string());
      return name;
    }
    if (errno != EEXIST) return Failed{failure("cannot link", name)};
  }
  return Failed{"no free name for " + stem + suffix};
}

}  // namespace

LinuxDefaults::LinuxDefaults(std::string identifier) : path_(pathFor(identifier)) {}

std::string LinuxDefaults::pathFor(const std::string& identifier) {
  return std::string(g_get_user_config_dir()) + "/" + identifier + "/defaults.json";
}

std::optional<std::string> LinuxDefaults::string(const std::string& key) {
  auto object = load(path_);
  if (!object) return std::nullopt;
  auto found = object->find(key);
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> LinuxDefaults::setString(const std::string& key,
                                                    const std::string& value) {
  auto stored = load(path_);
  if (!stored && exists(path_)) {
    // What is there may be the user's settings in a form this build cannot read: keep it.
    auto aside = linkUnderFreeName(path_, path_ + ".unreadable-" + timestamp(), "");
    if (!aside) return path_ + " cannot be read and cannot be moved aside";
    writeStandardError("vantrel: " + path_ + " could not be read; it was moved to " + *aside +
                       " and a new one is started\n");
  }
  nlohmann::json object = stored.value_or(nlohmann::json::object());
  object[key] = value;
  // A value that is not UTF-8 cannot be stored as JSON text; it is replaced character-wise.
  return replaceFile(path_,
                     object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")
      .error();
}

bool LinuxDefaults::contains(const std::string& key) {
  auto object = load(path_);
  return object && object->contains(key);
}

std::optional<std::string> LinuxDefaults::keepAside(const std::string& key) {
  auto object = load(path_);
  if (!object) return std::nullopt;
  auto found = object->find(key);
  if (found == object->end()) return std::nullopt;
  // The text as it was stored, byte for byte; any other value as its JSON text.
  const std::string bytes = found->is_string() ? found->get<std::string>() : found->dump();
  auto temporary = writeTemporary(path_, bytes);
  if (!temporary) return std::nullopt;
  const std::string stem =
      (std::filesystem::path(path_).parent_path() / (key + ".unreadable-" + timestamp())).string();
  auto kept = linkUnderFreeName(*temporary, stem, ".json");
  ::unlink(temporary->c_str());
  if (!kept) return std::nullopt;
  return *kept;
}

void LinuxDefaults::removeDomain(const std::string& identifier) {
  const std::filesystem::path path(pathFor(identifier));
  std::error_code error;
  std::filesystem::remove(path, error);
  // The application's folder goes too once nothing else is in it.
  std::filesystem::remove(path.parent_path(), error);
}

}  // namespace vantrel::platform::linux_x11
