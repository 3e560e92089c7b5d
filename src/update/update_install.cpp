// The update install: downloads the offered archive, unpacks and verifies it, swaps it in for the
// running bundle and starts the new build. Every failure sends the user to the release page.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "common/settings.h"
#include "update/archive.h"
#include "update/http.h"
#include "update/signature.h"
#include "update/updater.h"
#include "update/version.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// A random (version 4) UUID in its standard text form, upper-case.
std::string newUUID() {
  std::array<unsigned char, 16> bytes{};
  if (sodium_init() >= 0) {
    randombytes_buf(bytes.data(), bytes.size());
  } else {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// At most `limit` bytes of the file at `path`; none when it is missing, unreadable or larger.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  text.resize(limit + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad() || static_cast<size_t>(file.gcount()) > limit) return std::nullopt;
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

// What a bundle's manifest.json says it is.
struct Manifest {
  std::optional<std::string> identifier;
  std::optional<std::string> version;
};

Manifest readManifest(const std::string& bundle) {
  Manifest result;
  const auto text = readSmallFile(join(bundle, "manifest.json"), 64 * 1024);
  if (!text) return result;
  const auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return result;
  for (auto [name, field] :
       {std::pair{"identifier", &result.identifier}, std::pair{"version", &result.version}}) {
    const auto value = manifest.find(name);
    if (value != manifest.end() && value->is_string()) *field = value->get<std::string>();
  }
  return result;
}

// A release tag and a manifest's version name the same release when they agree once the "vV "
// that the version comparison ignores is taken off both ends ("v1.3.0" and "1.3.0").
bool sameRelease(std::string_view tag, std::string_view version) {
  auto trim = [](std::string_view text) {
    const auto first = text.find_first_not_of("vV ");
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of("vV ") - first + 1);
  };
  return !trim(tag).empty() && trim(tag) == trim(version);
}

}  // namespace

void Updater::installUpdate() {
  if (state_.updating) return;
  // A package's files belong to the package manager, which alone replaces them: the user gets
  // the new build from the release page (or the package's source) instead.
  if (!state_.asset || (config_.packaged && config_.packaged())) {
    openReleasePage();
    return;
  }
  state_.updating = true;
  state_.note = "내려받는 중…";
  installingVersion_ = state_.version;
  changed();

  const std::string asset = *state_.asset;
  const std::string key = config_.publicKey.value_or(std::string(settings::updatePublicKey));
  const update::Limits limits = config_.limits;
  const std::string work = join(files_.temporaryDirectory(), "vantrel-update-" + newUUID());
  platform::Files* files = &files_;
  platform::MainQueue* mainQueue = &mainQueue_;
  std::weak_ptr<Updater> weak = weak_from_this();
  network().async([asset, key, limits, work, files, mainQueue, weak] {
    // The work folder holds everything this attempt writes, and goes when the attempt ends.
    auto finish = [&](bool verificationFailed) {
      (void)files->remove(work);
      mainQueue->post([weak, verificationFailed] {
        auto updater = weak.lock();
        if (!updater) return;
        if (verificationFailed) debugLog("업데이트 검증 실패");
        updater->updateFailed();
      });
    };

    const std::string zip = join(work, "app.zip");
    if (files->createDirectory(work) || !http::download(asset, zip, limits.archive)) {
      return finish(false);
    }
    if (weak.expired()) {
      (void)files->remove(work);
      return;
    }
    mainQueue->post([weak] {
      auto updater = weak.lock();
      if (!updater || !updater->state_.updating) return;
      updater->state_.note = "설치하는 중…";
      updater->changed();
    });

    // Nothing from the download is unpacked before its signature by the release key is checked
    // (the signature covers the archive itself, read in chunks here, off the main thread). A
    // signature that is missing, too large or too slow fails the check like a wrong one.
    const auto signatureText = http::get(asset + ".minisig", {}, limits.signature);
    if (key.empty() || !signatureText || !signature::verifyFile(zip, *signatureText, key)) {
      return finish(true);
    }
    mainQueue->post([weak, files, zip, work] {
      if (auto updater = weak.lock()) {
        updater->swapIn(zip, work);
      } else {
        (void)files->remove(work);
      }
    });
  });
}

void Updater::swapIn(const std::string& zip, const std::string& work) {
  platform::Files* files = &files_;
  auto fail = [&] {
    (void)files->remove(work);
    updateFailed();
  };
  state_.note = "설치하는 중…";
  changed();

  const std::string unpacked = join(work, "unpacked");
  if (!archive::unpackZip(zip, unpacked)) return fail();
  const auto entries = files->list(unpacked);
  if (!entries) return fail();
  const auto entry = std::find_if(entries->begin(), entries->end(), [](const std::string& name) {
    return fs::path(name).extension() == ".app";
  });
  if (entry == entries->end()) return fail();
  const std::string candidate = join(unpacked, *entry);

  // The bundle in it must be this application, and the release that was offered: the version it
  // carries is the offered tag's, and newer than the running one. A validly signed older build
  // (or another release than the one offered) is refused like a bad signature.
  const Manifest manifest = readManifest(candidate);
  const auto runningIdentifier = bundle_.identifier();
  const bool sameApplication =
      manifest.identifier && runningIdentifier && *manifest.identifier == *runningIdentifier;
  const bool offeredRelease = manifest.version && installingVersion_ &&
                              sameRelease(*installingVersion_, *manifest.version) &&
                              isNewerVersion(*manifest.version, currentVersion(bundle_));
  if (!sameApplication || !offeredRelease) {
    debugLog("업데이트 검증 실패");
    return fail();
  }

  // The swap never leaves the user without a working build: the old bundle moves aside, the new
  // one takes its place, and the old one comes back when that fails. It goes only afterwards.
  std::string location = bundle_.location();
  while (location.size() > 1 && location.back() == '/') location.pop_back();
  // Only a bundle is swapped: a build run from elsewhere (a build tree, an installation prefix)
  // has its executable's folder as its location, which holds more than this application.
  if (fs::path(location).extension() != ".app") {
    debugLog("바꿔 끼우기 실패 not an application bundle: " + location);
    return fail();
  }
  const std::string aside = location + ".old-" + newUUID();
  if (auto error = files->move(location, aside)) {
    debugLog("바꿔 끼우기 실패 " + *error);
    return fail();
  }
  if (auto error = files->move(candidate, location)) {
    (void)files->move(aside, location);
    debugLog("바꿔 끼우기 실패 " + *error);
    return fail();
  }
  (void)files->remove(aside);
  (void)files->remove(work);

  // The new build replaces this process from the same place and must find no running instance,
  // or it would hand over to this one and leave. When it cannot start, this process goes on with
  // the old code (which keeps working) and the menu says that a restart will bring the new one,
  // which is in place already.
  // The new build reads the settings as it starts: they are written first.
  if (hooks_.beforeRelaunch) hooks_.beforeRelaunch();
  std::weak_ptr<Updater> weak = weak_from_this();
  workspace_.relaunch(location, [weak](const std::string& error) {
    auto updater = weak.lock();
    if (!updater) return;
    debugLog("다시 시작 실패 " + error);
    updater->state_.note = "설치됨 · 다시 켜 주세요";
    updater->changed();
  });
}

void Updater::updateFailed() {
  state_.updating = false;
  state_.note = "직접 받기";
  changed();
  openReleasePage();
}

}  // namespace vantrel
