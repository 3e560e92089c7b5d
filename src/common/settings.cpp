#include "common/settings.h"

#include <cstdlib>

namespace vantrel::settings {

bool debugging = false;
bool dryRun = false;

void loadFlags(const std::function<bool(const char* name)>& present) {
  debugging = present("VANTREL_DEBUG");
  dryRun = present("VANTREL_DRYRUN");
}

void loadFlagsFromEnvironment() {
  loadFlags([](const char* name) { return std::getenv(name) != nullptr; });
}

}  // namespace vantrel::settings
