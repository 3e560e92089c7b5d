// Process entry: settings and flags, the one application object, the event loop.
#include <cstdio>
#include <cstdlib>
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
  // While debugging, the releases endpoint and the release key can be pointed elsewhere (a test
  // server and a key of its own); a shipped build run normally uses its build settings.
  if (settings::debugging) {
    if (const char* api = std::getenv("VANTREL_RELEASE_API")) app->releaseAPIOverride = api;
    if (const char* key = std::getenv("VANTREL_UPDATE_PUBLIC_KEY")) {
      app->updatePublicKeyOverride = key;
    }
  }
  host->run([app] { app->applicationDidFinishLaunching(); });
  return 0;
}
