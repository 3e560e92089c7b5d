// The backend chosen at build time: it opens the platform and runs its event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vantrel::platform {

class Host {
 public:
  virtual ~Host() = default;
  virtual Platform& platform() = 0;
  // Runs the event loop; `didFinishLaunching` runs once on the main thread when the loop starts.
  // Returns when the loop ends.
  virtual int run(std::function<void()> didFinishLaunching) = 0;
};

// Whether this process runs as the user's one instance of the application.
struct InstanceClaim {
  bool first = true;
  // For a later start: the one line it prints before it leaves.
  std::string message;
};

// Settles, before the platform opens anything, whether this process is the running instance of
// the application. A later start has asked the running one to show itself where the platform can;
// it prints `message` and exits without opening anything. The host answers for the claim through
// `Platform::singleInstance`.
InstanceClaim claimInstance();

// Opens the platform of this build. On failure returns none and sets `error` to one line that
// says why (for example: no display).
std::unique_ptr<Host> makeHost(std::string& error);

}  // namespace vantrel::platform
