// The parts of `Files` that mean the same on every backend that works on the local file system
// through std::filesystem: what a path is, and reading a small file whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace vantrel::platform::local {

// What `path` itself is; a link is not followed.
inline Files::Kind kind(const std::string& path) {
  std::error_code error;
  switch (std::filesystem::symlink_status(path, error).type()) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return Files::Kind::missing;
    case std::filesystem::file_type::regular:
      return Files::Kind::file;
    case std::filesystem::file_type::directory:
      return Files::Kind::directory;
    case std::filesystem::file_type::symlink:
      return Files::Kind::symlink;
    default:
      return Files::Kind::other;
  }
}

// The whole of the regular file at `path` when it holds at most `limit` bytes; none for anything
// else (missing, a link, a folder, longer, unreadable).
inline std::optional<std::string> read(const std::string& path, size_t limit) {
  if (kind(path) != Files::Kind::file) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::string text(limit + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad() || static_cast<size_t>(file.gcount()) > limit) return std::nullopt;
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

}  // namespace vantrel::platform::local
