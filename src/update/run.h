// Running a system tool and waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Starts the program at `path` with `arguments` (no shell; the program sees `path` as its own name
// followed by `arguments` verbatim), its standard output and standard error going to the null
// device, and blocks until it exits. Returns its exit status; 128 + the signal number when a signal
// ended it; -1 when it cannot be started (missing, not executable, spawn failure) or cannot be
// waited for.
int32_t run(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace vantrel
