#include "platform/linux/files.h"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/linux/glib_support.h"
#include "platform/local_files.h"

namespace vantrel::platform::linux_x11 {
namespace fs = std::filesystem;

std::string LinuxFiles::homeDirectory() {
  return g_get_home_dir();
}

std::string LinuxFiles::temporaryDirectory() {
  return g_get_tmp_dir();
}

std::optional<std::string> LinuxFiles::createDirectory(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::string> LinuxFiles::move(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return std::nullopt;
  if (error != std::errc::cross_device_link) return error.message();

  // Another file system: copy next to the destination under a temporary name, rename that into
  // place (so the destination never holds half a copy), then remove the original.
  if (fs::exists(fs::symlink_status(to, error))) {
    return std::make_error_code(std::errc::file_exists).message();
  }
  const std::string staging = to + ".partial-move";
  fs::remove_all(staging, error);
  fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) fs::rename(staging, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return error.message();
  }
  fs::remove_all(from, error);
  return std::nullopt;
}

std::optional<std::string> LinuxFiles::remove(const std::string& path) {
  std::error_code error;
  // Like the other operations, removing what is not there is an error.
  if (!fs::exists(fs::symlink_status(path, error))) {
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
  }
  fs::remove_all(path, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::string> LinuxFiles::trash(const std::string& path) {
  const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* failure = nullptr;
  const bool trashed = g_file_trash(file.get(), nullptr, &failure);
  const GErrorPtr error(failure);
  if (trashed) return std::nullopt;
  return error && error->message ? error->message : "cannot move to the trash";
}

std::optional<std::vector<std::string>> LinuxFiles::list(const std::string& directory) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return std::nullopt;
    names.push_back(entries->path().filename().string());
  }
  if (error) return std::nullopt;
  return names;
}

std::vector<std::string> LinuxFiles::traceLocations(const std::string& identifier) {
  const std::string data = std::string(g_get_user_data_dir()) + "/" + identifier;
  const char* state = g_getenv("XDG_STATE_HOME");
  const std::string stateHome =
      state && *state ? std::string(state) : std::string(g_get_home_dir()) + "/.local/state";
  return {data + "/webkit", std::string(g_get_user_cache_dir()) + "/" + identifier, data,
          stateHome + "/" + identifier};
}

Files::Kind LinuxFiles::kind(const std::string& path) {
  return platform::local::kind(path);
}

std::optional<std::string> LinuxFiles::read(const std::string& path, size_t limit) {
  return platform::local::read(path, limit);
}

std::optional<std::string> LinuxFiles::sha256(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  char buffer[64 * 1024];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer), file.gcount());
  }
  std::optional<std::string> digest;
  if (!file.bad()) digest = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return digest;
}

std::optional<std::string> LinuxFiles::removeEntry(const std::string& path) {
  std::error_code error;
  // Unlike remove_all, fails on a directory that holds anything.
  if (!fs::remove(path, error) && !error) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace vantrel::platform::linux_x11
