// The update check: asks the releases endpoint for the newest release, once shortly after launch
// and then daily, and offers it in the status menu when it is newer than the running build.
#include "update/update_check.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "common/settings.h"
#include "update/http.h"
#include "update/updater.h"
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

Updater::Updater(platform::Files& files, platform::Workspace& workspace, platform::Bundle& bundle,
                 platform::Timers& timers, platform::MainQueue& mainQueue, QueueMaker makeQueue,
                 Config config, Hooks hooks)
    : files_(files),
      workspace_(workspace),
      bundle_(bundle),
      timers_(timers),
      mainQueue_(mainQueue),
      makeQueue_(std::move(makeQueue)),
      config_(std::move(config)),
      hooks_(std::move(hooks)) {}

Updater::~Updater() = default;

platform::SerialQueue& Updater::network() {
  if (!networkQueue_) networkQueue_ = makeQueue_("vantrel.network");
  return *networkQueue_;
}

void Updater::scheduleUpdateChecks() {
  std::weak_ptr<Updater> weak = weak_from_this();
  auto check = [weak] {
    if (auto updater = weak.lock()) updater->checkForUpdate();
  };
  // Both from now: the daily check does not wait for the first one.
  timers_.schedule(settings::firstUpdateCheckDelay, false, check);
  timers_.schedule(settings::updateCheckInterval, true, check);
}

void Updater::checkForUpdate() {
  const std::string address = config_.releaseAPI.value_or(std::string(settings::releaseAPI));
  if (!http::isURL(address)) return;
  std::weak_ptr<Updater> weak = weak_from_this();
  platform::MainQueue* mainQueue = &mainQueue_;
  const http::Limits limits = config_.limits.release;
  network().async([address, weak, mainQueue, limits] {
    // Neither the transport error nor the HTTP status matters: an error document has no tag. An
    // answer that is too large or too slow fails like one that never came.
    const auto body = http::get(address, {"Accept: application/vnd.github+json"}, limits);
    if (!body || weak.expired()) return;
    auto release = update::parseRelease(*body, settings::macAssetSuffix);
    if (!release) return;
    mainQueue->post([weak, release = std::move(*release)] {
      if (auto updater = weak.lock()) updater->offerRelease(release.tag, release.asset);
    });
  });
}

void Updater::offerRelease(const std::string& tag, const std::optional<std::string>& asset) {
  const std::string running = currentVersion(bundle_);
  debugLog("릴리스 " + tag + " · 지금 " + running);
  if (!isNewerVersion(tag, running)) return;
  state_.version = tag;
  state_.asset = asset;
  changed();
}

void Updater::openReleasePage() {
  const std::string page(settings::releasePage);
  if (!http::isURL(page)) return;
  workspace_.openURL(page);
}

}  // namespace vantrel
