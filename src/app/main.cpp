// Process entry: settings and flags, the one application object, the event loop.
#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/settings.h"
#include "platform/host.h"

int main() {
  using namespace vantrel;
  settings::loadFlagsFromEnvironment();

  std::string error;
  auto host = platform::makeHost(error);
  if (!host) {
    std::fprintf(stderr, "vantrel: %s\n", error.c_str());
    return 1;
  }

  auto app = std::make_shared<App>(host->platform());
  App::shared = app;
  host->run([app] { app->applicationDidFinishLaunching(); });
  return 0;
}
