#include "platform/sim/real_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <sodium.h>

#include "platform/local_files.h"
#include "platform/sim/sim_platform.h"

namespace vantrel::sim {

namespace fs = std::filesystem;

RealFiles::RealFiles(const std::string& root)
    : home((fs::path(root) / "home").string()),
      tmp((fs::path(root) / "tmp").string()),
      trashDirectory((fs::path(root) / "trash").string()) {
  std::error_code ignored;
  for (const auto& directory : {home, tmp, trashDirectory}) {
    fs::create_directories(directory, ignored);
  }
}

std::optional<std::string> RealFiles::createDirectory(const std::string& path) {
  operations.push_back("mkdir " + path);
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::string> RealFiles::move(const std::string& from, const std::string& to) {
  operations.push_back("move " + from + " -> " + to);
  if (beforeMove) {
    if (auto refused = beforeMove(from, to)) return refused;
  }
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::string> RealFiles::remove(const std::string& path) {
  operations.push_back("remove " + path);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) {
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
  }
  fs::remove_all(path, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::string> RealFiles::trash(const std::string& path) {
  operations.push_back("trash " + path);
  std::error_code error;
  fs::rename(path, fs::path(trashDirectory) / fs::path(path).filename(), error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::vector<std::string>> RealFiles::list(const std::string& directory) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return std::nullopt;
    names.push_back(entries->path().filename().string());
  }
  if (error) return std::nullopt;
  listed[directory] = names;
  return names;
}

std::vector<std::string> RealFiles::traceLocations(const std::string& identifier) {
  return {home + "/.local/share/" + identifier, home + "/.cache/" + identifier};
}

platform::Files::Kind RealFiles::kind(const std::string& path) {
  return platform::local::kind(path);
}

std::optional<std::string> RealFiles::read(const std::string& path, size_t limit) {
  return platform::local::read(path, limit);
}

std::optional<std::string> RealFiles::sha256(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  char buffer[64 * 1024];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer),
                              static_cast<unsigned long long>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hexDigest(digest, sizeof digest);
}

std::optional<std::string> RealFiles::removeEntry(const std::string& path) {
  operations.push_back("remove entry " + path);
  std::error_code error;
  // Unlike remove_all, fails on a directory that holds anything.
  if (!fs::remove(path, error) && !error) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace vantrel::sim
