#include "platform/linux/atomic_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/io.h"

namespace vantrel::platform::linux_x11 {

std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

void syncDirectory(const std::string& directory) {
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
}

Result<std::string> writeTemporary(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string directory = std::filesystem::path(path).parent_path().string();
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return Failed{failure("cannot create", directory)};
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return Failed{failure("cannot create a file in", directory)};
  bool written = writeAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  std::string error;
  if (!written) error = failure("cannot write", temporary);
  if (::close(fd) != 0 && written) {
    written = false;
    error = failure("cannot write", temporary);
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return Failed{error};
  }
  return temporary;
}

Result<> replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  auto temporary = writeTemporary(path, bytes, mode);
  if (!temporary) return Failed{temporary.reason()};
  if (std::rename(temporary->c_str(), path.c_str()) != 0) {
    const std::string error = failure("cannot replace", path);
    ::unlink(temporary->c_str());
    return Failed{error};
  }
  syncDirectory(std::filesystem::path(path).parent_path().string());
  return {};
}

}  // namespace vantrel::platform::linux_x11
