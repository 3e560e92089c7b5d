// Two status-menu actions: starting at login, and removing the application with its traces.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/debug_log.h"
#include "app/settings.h"
#include "hotkeys/key_tap.h"

namespace vantrel {
namespace {

using Status = platform::LoginItem::Status;

// The final component of `path`, trailing separators ignored.
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path
                                                                         : path.substr(slash + 1));
}

// ["a", "b"]: each element double-quoted with its quotes and backslashes escaped.
std::string quotedList(const std::vector<std::string>& elements) {
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text += ", ";
    text +=
        nlohmann::json(elements[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text + "]";
}

}  // namespace

void App::toggleLoginItem() {
  auto& item = *platform_.loginItem;
  // Every status but enabled (not registered, requires approval, not found) registers.
  auto error = item.status() == Status::enabled ? item.unregisterItem() : item.registerItem();
  if (error) debugLog("로그인 항목 실패 " + *error);
  // The menu shows what the system reports now, whether or not the call worked.
  refreshMenu();
}

void App::uninstall() {
  platform_.workspace->activateSelf();
  const int answer = platform_.alerts->runModal(
      "Vantrel을 제거할까요?",
      "앱을 휴지통으로 옮기고, 저장한 탄창·단축키 설정과 로그인 항목, 손쉬운 사용 권한을 함께 "
      "지웁니다.",
      {"제거", "취소"});
  if (answer != 0) return;

  // An empty identifier counts as none: it would name the parent folders of every trace.
  auto bundleId = platform_.bundle->identifier();
  const std::string id =
      bundleId && !bundleId->empty() ? *bundleId : std::string(settings::defaultIdentifier);
  const std::vector<std::string> locations = platform_.files->traceLocations(id);
  const std::string bundlePath = platform_.bundle->location();

  if (settings::dryRun) {
    std::vector<std::string> names;
    for (const auto& location : locations) names.push_back(lastComponent(location));
    debugLog("제거(시늉): " + bundlePath + " + " + quotedList(names));
    return;
  }

  // Each step runs whatever became of the one before.
  if (keyTap) keyTap->stop();
  (void)platform_.loginItem->unregisterItem();
  // No save may bring the settings back once they are removed.
  stopSaving();
  platform_.defaults->removeDomain(id);
  for (const auto& location : locations) (void)platform_.files->remove(location);
  platform_.accessibility->resetPermission(id);
  (void)platform_.files->trash(bundlePath);
  platform_.workspace->terminate();
}

}  // namespace vantrel
