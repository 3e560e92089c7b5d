#include "platform/linux/defaults.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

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

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

// Replaces the file at `path` with `bytes` so that a reader sees either the old or the new file
// whole, also after a crash: a temporary file beside it, synced, renamed over it, and the
// directory synced.
bool replaceFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path target(path);
  const std::string directory = target.parent_path().string();
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes) && fsync(fd) == 0;
  if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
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

void LinuxDefaults::setString(const std::string& key, const std::string& value) {
  nlohmann::json object = load(path_).value_or(nlohmann::json::object());
  object[key] = value;
  // A value that is not UTF-8 cannot be stored as JSON text; it is replaced character-wise.
  replaceFile(path_, object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void LinuxDefaults::removeDomain(const std::string& identifier) {
  const std::filesystem::path path(pathFor(identifier));
  std::error_code error;
  std::filesystem::remove(path, error);
  // The application's folder goes too once nothing else is in it.
  std::filesystem::remove(path.parent_path(), error);
}

}  // namespace vantrel::platform::linux_x11
