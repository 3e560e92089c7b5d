// Process entry: the command line, settings and flags, the one instance per user, the one
// application object, the event loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "common/settings.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  // Options that answer at once, with no display and before anything else is opened.
  const CommandLineAnswer answer =
      answerCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (answer.exitStatus) {
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return *answer.exitStatus;
  }

  settings::loadFlagsFromEnvironment();

  // A later start hands over to the running instance before it opens a window, a status item or
  // a key tap, or touches the settings.
  const platform::InstanceClaim claim = platform::claimInstance();
  if (!claim.first) {
    std::puts(claim.message.c_str());
    return 0;
  }

  std::string error;
  auto host = platform::makeHost(error);
  if (!host) {
    std::fprintf(stderr, "vantrel: %s\n", error.c_str());
    return 1;
  }

  // While debugging, the releases endpoint and the release key can be pointed elsewhere (a test
  // server and a key of its own); a shipped build run normally uses its build settings.
  Updater::Config updates;
  if (settings::debugging) {
    if (const char* api = std::getenv("VANTREL_RELEASE_API")) updates.releaseAPI = api;
    if (const char* key = std::getenv("VANTREL_UPDATE_PUBLIC_KEY")) updates.publicKey = key;
  }
  auto app = std::make_shared<App>(host->platform(), std::move(updates));
  host->run([app] { app->applicationDidFinishLaunching(); });
  return 0;
}
