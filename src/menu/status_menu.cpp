#include "menu/status_menu.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/bridge.h"
#include "host/page_bridge.h"

namespace vantrel {
namespace {

platform::MenuItem item(std::string title, std::function<void()> action, bool enabled = true,
                        bool checked = false) {
  platform::MenuItem result;
  result.title = std::move(title);
  result.action = std::move(action);
  result.enabled = enabled;
  result.checked = checked;
  return result;
}

platform::MenuItem label(std::string title) {
  return item(std::move(title), nullptr, false);
}

}  // namespace

StatusMenu::StatusMenu(platform::StatusBar& statusBar, platform::Bundle& bundle,
                       std::function<Model()> model, Actions actions)
    : statusBar_(statusBar),
      bundle_(bundle),
      model_(std::move(model)),
      actions_(std::move(actions)) {}

void StatusMenu::create() {
  statusItem_ = statusBar_.createItem();
  auto icon = bundle_.resourcePath("tray", "png");
  if (!icon || !statusItem_->setIcon(*icon)) statusItem_->setTitle("🔫");
  refreshMenu();
}

void StatusMenu::refreshMenu() {
  if (!statusItem_) return;
  const Model model = model_ ? model_() : Model{};
  std::weak_ptr<StatusMenu> weak = weak_from_this();
  auto act = [weak](std::function<void()> Actions::*action) {
    return [weak, action] {
      auto menu = weak.lock();
      if (menu && menu->actions_.*action) (menu->actions_.*action)();
    };
  };
  const auto separator = platform::MenuItem::makeSeparator;

  platform::Menu menu;
  auto& items = menu.items;
  items.push_back(label(statusText_));
  if (model.saveFailing) {
    // The last save of the page state failed; shown until a save succeeds again.
    items.push_back(label("⚠️ 설정 저장 실패 — 다시 시도합니다"));
  }
  if (model.hotkeysUnavailable > 0) {
    // Some hotkeys do nothing although the tap runs; the panel's hotkeys tab names them.
    items.push_back(label("⚠️ 단축키 " + std::to_string(model.hotkeysUnavailable) +
                          "개가 작동하지 않음" +
                          (model.hotkeysHeldElsewhere ? " (다른 프로그램이 사용 중)" : "")));
  }
  items.push_back(separator());
  if (model.pageAbandoned) {
    items.push_back(
        item("⚠️ 페이지가 거듭 멈춤 — 다시 열기", act(&Actions::reopenPage)));
    items.push_back(separator());
  }
  if (!model.trusted) {
    items.push_back(
        item("⚠️ 권한 설정 열기 (손쉬운 사용)", act(&Actions::openTrustSettings)));
    items.push_back(separator());
  }
  if (model.updateVersion) {
    std::string title =
        model.updateNote ? *model.updateNote : "새 버전 " + *model.updateVersion + " 설치";
    std::function<void()> install;
    if (!model.updating) install = act(&Actions::installUpdate);
    items.push_back(item(std::move(title), std::move(install), !model.updating));
    items.push_back(separator());
  }
  items.push_back(item(panelKeyLabel_.empty() ? "무기고" : "무기고  " + panelKeyLabel_,
                       act(&Actions::togglePanel), true, model.panelOpen));
  items.push_back(item("HUD 숨기기", act(&Actions::toggleHidden), true, model.hudHidden));
  items.push_back(separator());
  if (!keyHint_.empty()) {
    items.push_back(label(keyHint_));
    items.push_back(separator());
  }
  items.push_back(
      item("로그인할 때 켜기", act(&Actions::toggleLoginItem), true, model.loginItemEnabled));
  items.push_back(item("Vantrel 제거…", act(&Actions::uninstall)));
  items.push_back(separator());
  items.push_back(label("버전 " + model.version));
  platform::MenuItem quit = item("종료", act(&Actions::quit));
  quit.keyEquivalent.assign(1, 'q');
  items.push_back(std::move(quit));

  statusItem_->setMenu(std::move(menu));
}

void StatusMenu::registerHandlers(PageBridge& bridge) {
  bridge.handle("status", [this](const nlohmann::json& body) {
    if (const nlohmann::json* text = message::field(body, "text")) setStatusText(*text);
  });
}

void StatusMenu::setStatusText(const nlohmann::json& text) {
  if (!text.is_string()) return;
  const auto& value = text.get_ref<const std::string&>();
  if (value == statusText_) return;
  statusText_ = value;
  refreshMenu();
}

void StatusMenu::setKeyTexts(std::string keyHint, std::string panelKeyLabel) {
  keyHint_ = std::move(keyHint);
  panelKeyLabel_ = std::move(panelKeyLabel);
  refreshMenu();
}

}  // namespace vantrel
