// The status menu: rebuilt whole from the current state by every change of a shown value.
#include <functional>
#include <memory>

#include "app/app.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "watchers/trust_watcher.h"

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

std::string App::currentVersion() {
  auto version = platform_.bundle->shortVersion();
  return version ? *version : "0.0.0";
}

void App::refreshMenu() {
  if (!statusItem) return;
  std::weak_ptr<App> weak = weak_from_this();
  auto act = [weak](void (App::*method)()) {
    return [weak, method] {
      if (auto app = weak.lock()) (app.get()->*method)();
    };
  };
  const auto separator = platform::MenuItem::makeSeparator;

  platform::Menu menu;
  auto& items = menu.items;
  items.push_back(label(statusText));
  if (bridge_->saveFailing()) {
    // The last save of the page state failed; shown until a save succeeds again.
    items.push_back(label("⚠️ 설정 저장 실패 — 다시 시도합니다"));
  }
  items.push_back(separator());
  if (bridge_->pageAbandoned()) {
    items.push_back(item("⚠️ 페이지가 거듭 멈춤 — 다시 열기", [weak] {
      if (auto app = weak.lock()) app->bridge().reopenPage();
    }));
    items.push_back(separator());
  }
  if (!trust_->trusted()) {
    items.push_back(item("⚠️ 권한 설정 열기 (손쉬운 사용)", [weak] {
      if (auto app = weak.lock()) app->trust().openTrustSettings();
    }));
    items.push_back(separator());
  }
  if (updateVersion) {
    std::string title = updateNote ? *updateNote : "새 버전 " + *updateVersion + " 설치";
    std::function<void()> install;
    if (!updating) install = act(&App::installUpdate);
    items.push_back(item(std::move(title), std::move(install), !updating));
    items.push_back(separator());
  }
  items.push_back(item(
      panelKeyLabel.empty() ? "무기고" : "무기고  " + panelKeyLabel,
      [weak] {
        if (auto app = weak.lock()) app->panel().togglePanel();
      },
      true, panel_->panelOpen()));
  items.push_back(item(
      "HUD 숨기기",
      [weak] {
        if (auto app = weak.lock()) app->panel().toggleHidden();
      },
      true, panel_->hudHidden()));
  items.push_back(separator());
  if (!keyHint.empty()) {
    items.push_back(label(keyHint));
    items.push_back(separator());
  }
  items.push_back(item("로그인할 때 켜기", act(&App::toggleLoginItem), true,
                       platform_.loginItem->status() == platform::LoginItem::Status::enabled));
  items.push_back(item("Vantrel 제거…", act(&App::uninstall)));
  items.push_back(separator());
  items.push_back(label("버전 " + currentVersion()));
  platform::MenuItem quit = item("종료", act(&App::quit));
  quit.keyEquivalent = "q";
  items.push_back(std::move(quit));

  statusItem->setMenu(std::move(menu));
}

void App::quit() {
  bridge_->flushSaves();
  platform_.workspace->terminate();
}

void App::setStatusText(const nlohmann::json& text) {
  if (!text.is_string()) return;
  const auto& value = text.get_ref<const std::string&>();
  if (value == statusText) return;
  statusText = value;
  refreshMenu();
}

}  // namespace vantrel
