#include "watchers/trust_watcher.h"

#include <string>
#include <utility>

#include "common/debug_log.h"

namespace vantrel {

TrustWatcher::TrustWatcher(platform::Accessibility& accessibility, platform::Workspace& workspace,
                           std::function<void(bool)> changed)
    : accessibility_(accessibility),
      workspace_(workspace),
      changed_(std::move(changed)),
      trusted_(accessibility.isTrusted()) {}

void TrustWatcher::start(platform::Timers& timers) {
  std::weak_ptr<TrustWatcher> weak = weak_from_this();
  timers.schedule(1.5, true, [weak] {
    if (auto watcher = weak.lock()) watcher->pollTrust();
  });
}

void TrustWatcher::pollTrust() {
  const bool now = accessibility_.isTrusted();
  if (now == trusted_) return;
  trusted_ = now;
  debugLog(std::string("손쉬운 사용 ") + (now ? "true" : "false"));
  if (changed_) changed_(now);
}

void TrustWatcher::openTrustSettings() {
  accessibility_.promptForTrust();
  if (auto address = accessibility_.settingsAddress()) workspace_.openURL(*address);
}

}  // namespace vantrel
