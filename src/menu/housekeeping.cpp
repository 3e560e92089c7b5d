#include "menu/housekeeping.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "common/settings.h"
#include "menu/installation.h"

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

// The alert's informative text: what goes, and what stays and why. `permission`: the platform
// keeps a permission record that the uninstall resets.
std::string uninstallText(const Installation& installation, bool permission) {
  const std::string traces = std::string("저장한 탄창·단축키 설정과 로그인 항목") +
                             (permission ? ", 손쉬운 사용 권한을" : "을");
  switch (installation.kind) {
    case InstallKind::bundle:
      return "앱을 휴지통으로 옮기고, " + traces + " 함께 지웁니다.";
    case InstallKind::prefix:
      return installation.location + "에 설치한 Vantrel 파일을 지우고, " + traces +
             " 함께 지웁니다. 그 폴더의 다른 파일은 그대로 둡니다.";
    case InstallKind::package:
      return traces +
             " 지웁니다. 앱은 시스템 패키지로 설치되어 있어 그대로 둡니다. 앱까지 지우려면 "
             "터미널에서 다음 명령을 실행하세요: " +
             installation.package.removeCommand;
    case InstallKind::buildTree:
      return traces + " 지웁니다. 빌드 폴더(" + installation.location + ")는 그대로 둡니다.";
    case InstallKind::unknown:
      break;
  }
  return traces + " 지웁니다. 앱 폴더(" + installation.location + ")는 그대로 둡니다.";
}

// The dry run's account of the program itself: the bundle that would go to the Trash, the files
// that would be removed, or what stays.
std::string programReport(const Installation& installation) {
  switch (installation.kind) {
    case InstallKind::bundle:
      return installation.location;
    case InstallKind::prefix:
      return quotedList(installation.files);
    case InstallKind::package:
      return "패키지 " + installation.package.name + " 그대로 둠";
    case InstallKind::buildTree:
      return "빌드 폴더 " + installation.location + " 그대로 둠";
    case InstallKind::unknown:
      break;
  }
  return "앱 폴더 " + installation.location + " 그대로 둠";
}

// A platform with a settings page for the accessibility permission keeps a record of it for each
// application, which the uninstall resets; others have nothing to reset.
bool keepsPermissionRecord(platform::Platform& platform) {
  return platform.accessibility->settingsAddress().has_value();
}

}  // namespace

Housekeeping::Housekeeping(platform::Platform& platform, Hooks hooks)
    : platform_(platform), hooks_(std::move(hooks)) {}

void Housekeeping::toggleLoginItem() {
  auto& item = *platform_.loginItem;
  // Every status but enabled (not registered, requires approval, not found) registers.
  auto error = item.status() == Status::enabled ? item.unregisterItem() : item.registerItem();
  if (error) debugLog("로그인 항목 실패 " + *error);
  // The menu shows what the system reports now, whether or not the call worked.
  if (hooks_.changed) hooks_.changed();
}

void Housekeeping::uninstall() {
  platform_.workspace->activateSelf();
  const Installation installation = findInstallation(platform_);
  const int answer = platform_.alerts->runModal(
      "Vantrel을 제거할까요?", uninstallText(installation, keepsPermissionRecord(platform_)),
      {"제거", "취소"});
  if (answer != 0) return;

  // An empty identifier counts as none: it would name the parent folders of every trace.
  auto bundleId = platform_.bundle->identifier();
  const std::string id =
      bundleId && !bundleId->empty() ? *bundleId : std::string(settings::defaultIdentifier);
  const std::vector<std::string> locations = platform_.files->traceLocations(id);

  if (settings::dryRun) {
    std::vector<std::string> names;
    for (const auto& location : locations) names.push_back(lastComponent(location));
    debugLog("제거(시늉): " + programReport(installation) + " + " + quotedList(names));
    return;
  }

  // Each step runs whatever became of the one before.
  if (hooks_.stopTap) hooks_.stopTap();
  (void)platform_.loginItem->unregisterItem();
  // No save may bring the settings back once they are removed.
  if (hooks_.stopSaving) hooks_.stopSaving();
  platform_.defaults->removeDomain(id);
  if (hooks_.forgetWebData) hooks_.forgetWebData();
  for (const auto& location : locations) (void)platform_.files->remove(location);
  platform_.accessibility->resetPermission(id);
  removeProgram(platform_, installation);
  platform_.workspace->terminate();
}

void Housekeeping::quit() {
  if (hooks_.flushSaves) hooks_.flushSaves();
  platform_.workspace->terminate();
}

}  // namespace vantrel
