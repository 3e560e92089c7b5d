#include "host/panel.h"

#include <memory>
#include <string>
#include <utility>

#include "common/debug_log.h"
#include "host/bridge.h"
#include "host/page_bridge.h"

namespace vantrel {

Panel::Panel(platform::Screens& screens, platform::Timers& timers, platform::Workspace& workspace,
             PageBridge& bridge, Hooks hooks)
    : screens_(screens),
      timers_(timers),
      workspace_(workspace),
      bridge_(bridge),
      hooks_(std::move(hooks)) {}

void Panel::registerHandlers() {
  using message::field;
  using nlohmann::json;
  bridge_.handle("panelRect", [this](const json& body) {
    std::optional<platform::Rect> rect;
    const json* value = field(body, "rect");
    if (value && value->is_object()) {
      const json* x = field(*value, "x");
      const json* y = field(*value, "y");
      const json* w = field(*value, "w");
      const json* h = field(*value, "h");
      if (x && y && w && h && x->is_number() && y->is_number() && w->is_number() &&
          h->is_number()) {
        rect =
            platform::Rect{x->get<double>(), y->get<double>(), w->get<double>(), h->get<double>()};
      }
    }
    setPanelRect(rect);
  });
  bridge_.handle("closePanel", [this](const json&) { setPanel(false); });
  bridge_.handle("grabKeyboard", [this](const json&) { grabKeyboard(); });
  bridge_.handle("releaseKeyboard", [this](const json&) { releaseKeyboard(); });
}

void Panel::setPanelRect(std::optional<platform::Rect> rect) {
  panelRect_ = rect;
  updateCaptureRect();
}

void Panel::updateCaptureRect() {
  if (auto* window = bridge_.window()) {
    window->setCaptureRect(panelOpen_ ? panelRect_ : std::nullopt);
  }
}

void Panel::setPanel(bool open) {
  if (open == panelOpen_) return;
  if (open && hudHidden_) {
    hudHidden_ = false;
    bridge_.call(PageHook::hidden, {false});
    changed();
  }
  panelOpen_ = open;
  bridge_.call(PageHook::panel, {open});
  if (cursorTimer_) {
    cursorTimer_->stop();
    cursorTimer_.reset();
  }
  if (!open) {
    panelRect_.reset();
    cursorOverPanel_ = false;
    if (holdingKeyboard_) releaseKeyboard();
  } else {
    std::weak_ptr<Panel> weak = weak_from_this();
    cursorTimer_ = timers_.schedule(1.0 / 30.0, true, [weak] {
      if (auto panel = weak.lock()) panel->pollCursor();
    });
  }
  updateMousePass();
  updateCaptureRect();
  changed();
}

void Panel::togglePanel() {
  setPanel(!panelOpen_);
}

void Panel::pollCursor() {
  bool over = false;
  platform::OverlayWindow* window = bridge_.window();
  if (panelOpen_ && panelRect_ && window) {
    const platform::Rect frame = window->frame();
    const platform::Point pointer = screens_.pointerLocation();
    const platform::Point page{pointer.x - frame.minX(), frame.maxY() - pointer.y};
    over = panelRect_->contains(page);
  }
  if (over != cursorOverPanel_) {
    cursorOverPanel_ = over;
    updateMousePass();
  }
}

void Panel::updateMousePass() {
  const bool wanted = !cursorOverPanel_;
  if (passingThrough_ == wanted) return;
  passingThrough_ = wanted;
  if (auto* window = bridge_.window()) window->setIgnoresMouseEvents(wanted);
  debugLog(std::string("pass ") + (wanted ? "true" : "false"));
}

void Panel::grabKeyboard() {
  if (holdingKeyboard_) return;
  holdingKeyboard_ = true;
  if (hooks_.keyboardHeld) hooks_.keyboardHeld(true);
  auto front = workspace_.frontmostApplication();
  if (!front || front->pid != workspace_.currentPid()) previousApp_ = front;
  workspace_.activateSelf();
  if (auto* window = bridge_.window()) window->makeKeyAndOrderFront();
}

void Panel::releaseKeyboard() {
  if (!holdingKeyboard_) return;
  holdingKeyboard_ = false;
  if (hooks_.keyboardHeld) hooks_.keyboardHeld(false);
  workspace_.deactivateSelf();
  if (previousApp_) workspace_.activate(*previousApp_);
  previousApp_.reset();
}

void Panel::toggleHidden() {
  hudHidden_ = !hudHidden_;
  if (hudHidden_) setPanel(false);
  bridge_.call(PageHook::hidden, {hudHidden_});
  changed();
}

void Panel::reset() {
  setPanel(false);
  if (holdingKeyboard_) releaseKeyboard();
  hudHidden_ = false;
}

}  // namespace vantrel
