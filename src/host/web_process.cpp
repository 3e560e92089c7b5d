// The page's process ending under the shell: the keys it had bound go back to the applications at
// once, and the page is loaded again (it binds its hotkeys anew as it starts), unless it ended
// too often lately.
#include <algorithm>
#include <string>

#include "common/debug_log.h"
#include "common/settings.h"
#include "host/page_bridge.h"

namespace vantrel {
namespace {

const char* describe(platform::WebProcessEnd reason) {
  switch (reason) {
    case platform::WebProcessEnd::crashed:
      return "비정상 종료";
    case platform::WebProcessEnd::exceededMemory:
      return "메모리 초과";
    case platform::WebProcessEnd::terminated:
      return "강제 종료";
  }
  return "종료";
}

}  // namespace

void PageBridge::webProcessEnded(platform::WebProcessEnd reason) {
  // Nothing answers the hooks any more: every bound chord must reach the applications again, and
  // the page that held the panel, the keyboard or the hidden display is gone; the new one starts
  // with none of them.
  if (hooks_.pageEnded) hooks_.pageEnded();

  const double now = clock_.monotonicSeconds();
  std::erase_if(pageEnds_, [now](double at) { return now - at >= pageEndWindow; });
  pageEnds_.push_back(now);
  if (static_cast<int>(pageEnds_.size()) >= pageEndLimit) {
    pageAbandoned_ = true;
    writeStandardError(std::string("vantrel: 페이지 프로세스가 끝났다 (") + describe(reason) +
                       ") — " + std::to_string(static_cast<int>(pageEndWindow)) + "초 안에 " +
                       std::to_string(pageEnds_.size()) +
                       "번째라 다시 열지 않는다; 메뉴에서 다시 열 수 있다\n");
    if (hooks_.changed) hooks_.changed();
    return;
  }
  writeStandardError(std::string("vantrel: 페이지 프로세스가 끝났다 (") + describe(reason) +
                     ") — 단축키를 풀고 페이지를 다시 연다\n");
  reopenPage();
}

void PageBridge::reopenPage() {
  if (pageAbandoned_) {
    // The user asks for it again: start counting afresh.
    pageAbandoned_ = false;
    pageEnds_.clear();
  }
  if (webView_) {
    // The script carries the state saved since launch (the last save written first) and the
    // current permission.
    flushSaves();
    webView_->setUserScript(bridgeScript(trusted_ || settings::dryRun, savedStateLiteral()));
    webView_->load(pageAddress());
  }
  if (hooks_.changed) hooks_.changed();
}

}  // namespace vantrel
