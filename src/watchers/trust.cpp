// Keeping the shell's idea of the accessibility permission in step with the system.
#include "app/app.h"
#include "common/debug_log.h"
#include "hotkeys/key_tap.h"

namespace vantrel {

void App::pollTrust() {
  const bool now = platform_.accessibility->isTrusted();
  if (now == trusted) return;
  trusted = now;
  const char* word = now ? "true" : "false";
  debugLog(std::string("손쉬운 사용 ") + word);
  if (keyTap) {
    if (now) {
      keyTap->start();
    } else {
      keyTap->stop();
    }
  }
  if (webView) {
    webView->evaluate(std::string("window.__gunTrustedNow = ") + word +
                      "; window.__gunTrusted && window.__gunTrusted(" + word + ")");
  }
  refreshMenu();
}

void App::openTrustSettings() {
  platform_.accessibility->promptForTrust();
  if (auto address = platform_.accessibility->settingsAddress()) {
    platform_.workspace->openURL(*address);
  }
}

}  // namespace vantrel
