// The update check: asks the releases endpoint for the newest release, once shortly after launch
// and then daily, and offers it in the status menu when it is newer than the running build.
#include "update/update_check.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "menu/status_menu.h"
#include "update/http.h"
#include "update/version.h"

namespace vantrel {

namespace update {

std::optional<Release> parseRelease(std::string_view body, std::string_view suffix) {
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto tag = document.find("tag_name");
  if (tag == document.end() || !tag->is_string()) return std::nullopt;

  Release release{tag->get<std::string>(), std::nullopt};
  const auto assets = document.find("assets");
  if (assets == document.end() || !assets->is_array()) return release;
  for (const auto& asset : *assets) {
    if (!asset.is_object()) return release;  // a malformed list counts as empty
  }
  for (const auto& asset : *assets) {
    const auto name = asset.find("name");
    if (name == asset.end() || !name->is_string() ||
        !name->get_ref<const std::string&>().ends_with(suffix)) {
      continue;
    }
    const auto address = asset.find("browser_download_url");
    if (address != asset.end() && address->is_string() &&
        http::isURL(address->get_ref<const std::string&>())) {
      release.asset = address->get<std::string>();
    }
    break;
  }
  return release;
}

}  // namespace update

platform::SerialQueue& App::network() {
  if (!networkQueue) networkQueue = platform_.makeSerialQueue("vantrel.network");
  return *networkQueue;
}

void App::scheduleUpdateChecks() {
  std::weak_ptr<App> weak = weak_from_this();
  auto check = [weak] {
    if (auto app = weak.lock()) app->checkForUpdate();
  };
  // Both from now: the daily check does not wait for the first one.
  platform_.timers->schedule(settings::firstUpdateCheckDelay, false, check);
  platform_.timers->schedule(settings::updateCheckInterval, true, check);
}

void App::checkForUpdate() {
  const std::string address = releaseAPIOverride.value_or(std::string(settings::releaseAPI));
  if (!http::isURL(address)) return;
  std::weak_ptr<App> weak = weak_from_this();
  platform::MainQueue* mainQueue = platform_.mainQueue;
  const http::Limits limits = updateLimits.release;
  network().async([address, weak, mainQueue, limits] {
    // Neither the transport error nor the HTTP status matters: an error document has no tag. An
    // answer that is too large or too slow fails like one that never came.
    const auto body = http::get(address, {"Accept: application/vnd.github+json"}, limits);
    if (!body || weak.expired()) return;
    auto release = update::parseRelease(*body, settings::macAssetSuffix);
    if (!release) return;
    mainQueue->post([weak, release = std::move(*release)] {
      if (auto app = weak.lock()) app->offerRelease(release.tag, release.asset);
    });
  });
}

void App::offerRelease(const std::string& tag, const std::optional<std::string>& asset) {
  const std::string running = currentVersion(*platform_.bundle);
  debugLog("릴리스 " + tag + " · 지금 " + running);
  if (!isNewerVersion(tag, running)) return;
  updateVersion = tag;
  updateAsset = asset;
  menu_->invalidate();
}

void App::openReleasePage() {
  const std::string page(settings::releasePage);
  if (!http::isURL(page)) return;
  platform_.workspace->openURL(page);
}

}  // namespace vantrel
