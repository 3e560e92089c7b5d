// The clipboard watcher: tells the page what the user copies in other applications. Content that a
// password manager marks as secret is never read, and the shell's own writes are not reported.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "common/debug_log.h"
#include "app/graphemes.h"
#include "common/settings.h"

namespace vantrel {
namespace {

// Exact, case-sensitive match against every type that marks a secret.
bool carriesSecret(const std::vector<std::string>& types) {
  auto isSecret = [](const std::string& type) {
    auto matches = [&](std::string_view secret) { return type == secret; };
    return std::any_of(settings::secretTypes.begin(), settings::secretTypes.end(), matches) ||
           std::any_of(settings::extraSecretTypes.begin(), settings::extraSecretTypes.end(),
                       matches);
  };
  return std::any_of(types.begin(), types.end(), isSecret);
}

}  // namespace

void App::pollClipboard() {
  auto& pasteboard = *platform_.pasteboard;
  const int64_t count = pasteboard.changeCount();
  if (count == lastChange) return;
  lastChange = count;
  // The shell's own write of a shot.
  if (count == ownChange) return;

  if (!carriesSecret(pasteboard.types())) {
    if (auto text = pasteboard.string()) {
      // The count only: the copied text itself never goes into the log.
      debugLog("복사 " + std::to_string(graphemeCount(*text)) + "자");
      call("__gunCopied", {nlohmann::json(*text)});
      return;
    }
  }
  debugLog("복사 (글이 아님)");
  call("__gunCopiedOther");
}

}  // namespace vantrel
