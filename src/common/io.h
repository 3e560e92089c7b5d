// Writing to file descriptors.
#pragma once

#include <string_view>

namespace vantrel {

// Writes all of `bytes` to `fd`, again after interruptions and short writes; false on an error
// (errno tells which).
bool writeAll(int fd, std::string_view bytes);

}  // namespace vantrel
