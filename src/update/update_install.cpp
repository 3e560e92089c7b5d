// The update install: downloads the offered archive, unpacks and verifies it, swaps it in for the
// running bundle and starts the new build. Every failure sends the user to the release page.
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/debug_log.h"
#include "app/settings.h"
#include "update/archive.h"
#include "update/http.h"
#include "update/signature.h"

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

// A fresh empty file in `directory` for a download to land in; none when it cannot be made.
std::optional<std::string> downloadFile(const std::string& directory) {
  std::string pattern = join(directory, "vantrel-download-XXXXXX");
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) return std::nullopt;
  close(descriptor);
  return pattern;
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

// The identifier in the bundle's manifest.json.
std::optional<std::string> manifestIdentifier(const std::string& bundle) {
  const auto text = readSmallFile(join(bundle, "manifest.json"), 64 * 1024);
  if (!text) return std::nullopt;
  const auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  const auto identifier = manifest.find("identifier");
  if (identifier == manifest.end() || !identifier->is_string()) return std::nullopt;
  return identifier->get<std::string>();
}

}  // namespace

void App::installUpdate() {
  if (updating) return;
  if (!updateAsset) {
    openReleasePage();
    return;
  }
  updating = true;
  updateNote = "내려받는 중…";
  refreshMenu();

  const std::string asset = *updateAsset;
  const std::string temporary = platform_.files->temporaryDirectory();
  platform::Files* files = platform_.files;
  platform::MainQueue* mainQueue = platform_.mainQueue;
  std::weak_ptr<App> weak = weak_from_this();
  network().async([asset, temporary, files, mainQueue, weak] {
    // The archive, then its detached signature beside it on the server; a missing signature is
    // noticed by the verification.
    const auto archiveFile = downloadFile(temporary);
    const bool fetched = archiveFile && http::download(asset, *archiveFile);
    std::optional<std::string> signatureFile;
    if (fetched && !weak.expired()) {
      signatureFile = downloadFile(temporary);
      if (signatureFile && !http::download(asset + ".minisig", *signatureFile)) {
        std::error_code ignored;
        fs::remove(*signatureFile, ignored);
        signatureFile.reset();
      }
    }
    auto discard = [&] {
      std::error_code ignored;
      if (archiveFile) fs::remove(*archiveFile, ignored);
      if (signatureFile) fs::remove(*signatureFile, ignored);
    };
    if (weak.expired()) {
      discard();
      return;
    }

    const std::string work = join(temporary, "vantrel-update-" + newUUID());
    const std::string zip = join(work, "app.zip");
    const bool stored = fetched && !files->createDirectory(work) && !files->move(*archiveFile, zip);
    if (stored && signatureFile) (void)files->move(*signatureFile, zip + ".minisig");
    discard();  // whatever was not moved into the work directory

    mainQueue->post([weak, stored, zip, work] {
      auto app = weak.lock();
      if (!app) return;
      if (stored) {
        app->swapIn(zip, work);
      } else {
        app->updateFailed();
      }
    });
  });
}

void App::swapIn(const std::string& zip, const std::string& work) {
  updateNote = "설치하는 중…";
  refreshMenu();

  // Nothing from the download is unpacked before its signature by the release key is checked:
  // the signature covers the archive itself.
  const std::string key = updatePublicKeyOverride.value_or(std::string(settings::updatePublicKey));
  const auto signatureText = readSmallFile(zip + ".minisig", 64 * 1024);
  if (key.empty() || !signatureText || !signature::verifyFile(zip, *signatureText, key)) {
    debugLog("업데이트 검증 실패");
    return updateFailed();
  }

  const std::string unpacked = join(work, "unpacked");
  if (!archive::unpackZip(zip, unpacked)) return updateFailed();
  const auto entries = platform_.files->list(unpacked);
  if (!entries) return updateFailed();
  const auto entry = std::find_if(entries->begin(), entries->end(), [](const std::string& name) {
    return fs::path(name).extension() == ".app";
  });
  if (entry == entries->end()) return updateFailed();
  const std::string candidate = join(unpacked, *entry);

  // The bundle in it must be this application.
  const auto newIdentifier = manifestIdentifier(candidate);
  const auto runningIdentifier = platform_.bundle->identifier();
  if (!newIdentifier || !runningIdentifier || *newIdentifier != *runningIdentifier) {
    debugLog("업데이트 검증 실패");
    return updateFailed();
  }

  // The swap never leaves the user without a working build: the old bundle moves aside, the new
  // one takes its place, and the old one comes back when that fails. It goes only afterwards.
  std::string location = platform_.bundle->location();
  while (location.size() > 1 && location.back() == '/') location.pop_back();
  // Only a bundle is swapped: a build run from elsewhere (a build tree, an installation prefix)
  // has its executable's folder as its location, which holds more than this application.
  if (fs::path(location).extension() != ".app") {
    debugLog("바꿔 끼우기 실패 not an application bundle: " + location);
    return updateFailed();
  }
  const std::string aside = location + ".old-" + newUUID();
  if (auto error = platform_.files->move(location, aside)) {
    debugLog("바꿔 끼우기 실패 " + *error);
    return updateFailed();
  }
  if (auto error = platform_.files->move(candidate, location)) {
    (void)platform_.files->move(aside, location);
    debugLog("바꿔 끼우기 실패 " + *error);
    return updateFailed();
  }
  (void)platform_.files->remove(aside);

  // Start the new build from the same place, then quit, whether or not the start succeeded: the
  // new build is in place either way. The new build reads the settings as it starts: they are
  // written first.
  flushSaves();
  platform::MainQueue* mainQueue = platform_.mainQueue;
  platform::Workspace* workspace = platform_.workspace;
  workspace->openApplication(location, [mainQueue, workspace](bool) {
    mainQueue->post([workspace] { workspace->terminate(); });
  });
}

void App::updateFailed() {
  updating = false;
  updateNote = "직접 받기";
  refreshMenu();
  openReleasePage();
}

}  // namespace vantrel
