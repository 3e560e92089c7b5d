// Files replaced whole: a reader sees the old file or the new one, never a mix, also after a
// crash. The bytes go to a synced temporary file beside the target, which is renamed over it,
// and the directory is synced.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel::platform::linux_x11 {

// A synced temporary file with `mode` beside `path` holding `bytes` (its folder is created with
// mode 0700 when missing): the temporary file's path, or why it cannot be made.
Result<std::string> writeTemporary(const std::string& path, std::string_view bytes,
                                   mode_t mode = 0600);

// Replaces the file at `path` with one holding `bytes`, with `mode`.
Result<> replaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Syncs the folder `directory`, so that a rename or a new link in it lasts a crash.
void syncDirectory(const std::string& directory);

// "<what> <path>: <the system's description of errno>".
std::string failure(const char* what, const std::string& path);

}  // namespace vantrel::platform::linux_x11
