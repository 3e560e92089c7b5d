// The panel, the keyboard grab, pointer pass-through and hiding the on-screen display.
#include <memory>

#include "app/app.h"
#include "common/debug_log.h"
#include "host/page_bridge.h"
#include "hotkeys/key_tap.h"

namespace vantrel {

void App::setPanel(bool open) {
  if (open == panelOpen) return;
  if (open && hudHidden) {
    hudHidden = false;
    bridge_->call(PageHook::hidden, {false});
    refreshMenu();
  }
  panelOpen = open;
  bridge_->call(PageHook::panel, {open});
  if (cursorTimer) {
    cursorTimer->stop();
    cursorTimer.reset();
  }
  if (!open) {
    panelRect.reset();
    cursorOverPanel = false;
    if (holdingKeyboard) releaseKeyboard();
  } else {
    std::weak_ptr<App> weak = weak_from_this();
    cursorTimer = platform_.timers->schedule(1.0 / 30.0, true, [weak] {
      if (auto app = weak.lock()) app->pollCursor();
    });
  }
  updateMousePass();
  refreshMenu();
}

void App::togglePanel() {
  setPanel(!panelOpen);
}

void App::pollCursor() {
  bool over = false;
  if (panelOpen && panelRect && bridge_->window()) {
    const platform::Rect frame = bridge_->window()->frame();
    const platform::Point pointer = platform_.screens->pointerLocation();
    const platform::Point page{pointer.x - frame.minX(), frame.maxY() - pointer.y};
    over = panelRect->contains(page);
  }
  if (over != cursorOverPanel) {
    cursorOverPanel = over;
    updateMousePass();
  }
}

void App::updateMousePass() {
  const bool wanted = !cursorOverPanel;
  if (passingThrough == wanted) return;
  passingThrough = wanted;
  if (auto* window = bridge_->window()) window->setIgnoresMouseEvents(wanted);
  debugLog(std::string("pass ") + (wanted ? "true" : "false"));
}

void App::grabKeyboard() {
  if (holdingKeyboard) return;
  holdingKeyboard = true;
  if (keyTap) keyTap->setPaused(true);
  auto front = platform_.workspace->frontmostApplication();
  if (!front || front->pid != platform_.workspace->currentPid()) previousApp = front;
  platform_.workspace->activateSelf();
  if (auto* window = bridge_->window()) window->makeKeyAndOrderFront();
}

void App::releaseKeyboard() {
  if (!holdingKeyboard) return;
  holdingKeyboard = false;
  if (keyTap) keyTap->setPaused(false);
  platform_.workspace->deactivateSelf();
  if (previousApp) platform_.workspace->activate(*previousApp);
  previousApp.reset();
}

void App::toggleHidden() {
  hudHidden = !hudHidden;
  if (hudHidden) setPanel(false);
  bridge_->call(PageHook::hidden, {hudHidden});
  refreshMenu();
}

}  // namespace vantrel
