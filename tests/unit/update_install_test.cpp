// The update install against a real HTTP server on loopback and real files in a temporary folder:
// download, unpacking, signature and identity checks, the swap and the relaunch.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "menu/status_menu.h"
#include "platform/sim/real_files.h"
#include "test_support.h"
#include "update/signature.h"
#include "update/updater.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::AppTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using ::testing::Not;

constexpr const char* kArchive = "/download/v1.3.0/vantrel-1.3.0-linux-x86_64.zip";
// Where the install may write (work folders) and where the tests make archives.
const std::vector<std::string> kSkipped = {"sandbox/tmp", "scratch"};

// One entry of a test archive.
struct Entry {
  enum class Kind { file, directory, symlink };
  std::string name;
  std::string content;  // the file's bytes or the link's target
  Kind kind = Kind::file;
  int mode = 0644;
};

Entry directory(std::string name) {
  return {std::move(name), "", Entry::Kind::directory, 0755};
}
Entry link(std::string name, std::string target) {
  return {std::move(name), std::move(target), Entry::Kind::symlink, 0777};
}

// A bundle's entries under `top`: its executable, a resource (`page`, or one naming the
// version) and its manifest.
std::vector<Entry> bundle(const std::string& top, const std::string& identifier,
                          const std::string& version, const std::string& page = "") {
  return {
      directory(top + "/"),
      {top + "/vantrel", "#!/bin/sh\necho vantrel " + version + "\n", Entry::Kind::file, 0755},
      directory(top + "/resources/"),
      {top + "/resources/web.html", page.empty() ? "<p>" + version + "</p>" : page},
      {top + "/manifest.json",
       nlohmann::json{{"identifier", identifier}, {"version", version}}.dump()},
  };
}

std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `root` (links not followed) with its kind, permissions and bytes or target.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> result;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    const auto perms = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      result[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      result[name] = "dir " + perms;
    } else {
      result[name] = "file " + perms + " " + readFile(it->path());
    }
  }
  return result;
}

// "vantrel-update-" and a version 4 UUID in upper-case hexadecimal, 8-4-4-4-12.
bool isWorkDirectoryName(const std::string& name) {
  const std::string prefix = "vantrel-update-";
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 36) return false;
  const std::string uuid = name.substr(prefix.size());
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (uuid[i] == '-')) return false;
    if (!dash && std::string("0123456789ABCDEF").find(uuid[i]) == std::string::npos) return false;
  }
  return uuid[14] == '4' && std::string("89AB").find(uuid[19]) != std::string::npos;
}

class UpdateInstallTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    releaseKey = *signature::generateKeyPair();
    otherKey = *signature::generateKeyPair();
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-install-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = fs::canonical(pattern);
    files = std::make_unique<sim::RealFiles>((root / "sandbox").string());
    sim.platform().files = files.get();

    // The running build: a copied bundle in a folder of applications.
    location = root / "apps" / "Vantrel.app";
    for (const auto& entry : bundle("Vantrel.app", *sim.bundle.id, "1.2.0")) {
      const fs::path path = root / "apps" / entry.name;
      if (entry.kind == Entry::Kind::directory) {
        fs::create_directories(path);
      } else {
        writeFile(path, entry.content);
        fs::permissions(path, static_cast<fs::perms>(entry.mode));
      }
    }
    sim.bundle.path = location.string();
    before = snapshot(root, kSkipped);

    launch();
    app->updater().config().publicKey = releaseKey.publicKey;
    app->updater().state().version = "v1.3.0";
    app->updater().state().asset = server.url(kArchive);
    app->menu().invalidate();
    lines().clear();
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A zip archive of `entries`, in their order.
  std::string zip(const std::vector<Entry>& entries) {
    const fs::path path = root / "scratch" / "made.zip";
    fs::create_directories(path.parent_path());
    struct archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const auto& entry : entries) {
      struct archive_entry* header = archive_entry_new();
      archive_entry_set_pathname(header, entry.name.c_str());
      archive_entry_set_perm(header, static_cast<mode_t>(entry.mode));
      archive_entry_set_mtime(header, 1765800000, 0);
      switch (entry.kind) {
        case Entry::Kind::file:
          archive_entry_set_filetype(header, AE_IFREG);
          archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
          break;
        case Entry::Kind::directory:
          archive_entry_set_filetype(header, AE_IFDIR);
          break;
        case Entry::Kind::symlink:
          archive_entry_set_filetype(header, AE_IFLNK);
          archive_entry_set_symlink(header, entry.content.c_str());
          break;
      }
      EXPECT_EQ(archive_write_header(writer, header), ARCHIVE_OK) << entry.name;
      if (entry.kind == Entry::Kind::file) {
        archive_write_data(writer, entry.content.data(), entry.content.size());
      }
      archive_entry_free(header);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return readFile(path);
  }

  std::string sign(const std::string& bytes, const signature::KeyPair& key) {
    const fs::path path = root / "scratch" / "signed.zip";
    writeFile(path, bytes);
    std::string error;
    auto text = signature::signFile(path.string(), key.secretKeyFile, "timestamp:1\tfile:x", error);
    EXPECT_TRUE(text) << error;
    return text.value_or("");
  }

  // Serves `archive` with `signatureText` beside it (none: no signature on the server).
  void publish(const std::string& archive, std::optional<std::string> signatureText) {
    publish(LoopbackServer::Response(200, "application/zip", archive), std::move(signatureText));
  }
  void publish(const LoopbackServer::Response& archive, std::optional<std::string> signatureText) {
    server.route(kArchive, archive);
    const std::string signaturePath = std::string(kArchive) + ".minisig";
    if (signatureText) {
      server.route(signaturePath, {200, "text/plain", *signatureText});
    } else {
      server.unroute(signaturePath);
    }
  }
  void publishSigned(const std::vector<Entry>& entries) {
    const std::string archive = zip(entries);
    publish(archive, sign(archive, releaseKey));
  }

  // The "vantrel-update-…" folders in the temporary directory.
  std::vector<fs::path> workDirectories() {
    std::vector<fs::path> result;
    for (const auto& entry : fs::directory_iterator(files->tmp)) {
      if (entry.path().filename().string().starts_with("vantrel-update-")) {
        result.push_back(entry.path());
      }
    }
    return result;
  }

  const platform::MenuItem* updateItem() {
    for (const auto& item : statusItem().menu.items) {
      if (item.title.starts_with("새 버전 ") || item.title == "내려받는 중…" ||
          item.title == "설치하는 중…" || item.title == "직접 받기" ||
          item.title == "설치됨 · 다시 켜 주세요") {
        return &item;
      }
    }
    return nullptr;
  }

  std::vector<std::string> logged() {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
      std::string message = line.substr(line.find("] ") + 2);
      if (!message.empty() && message.back() == '\n') message.pop_back();
      result.push_back(message);
    }
    return result;
  }

  // Failed state: the running build untouched, nothing left in the temporary folder, the item
  // enabled under "직접 받기", the release page opened, nothing started.
  void expectFellBack() {
    EXPECT_EQ(snapshot(root, kSkipped), before);
    EXPECT_TRUE(fs::is_empty(files->tmp));
    EXPECT_FALSE(app->updater().state().updating);
    EXPECT_EQ(app->updater().state().note, "직접 받기");
    const auto* item = updateItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, "직접 받기");
    EXPECT_TRUE(item->enabled);
    EXPECT_TRUE(item->action);
    EXPECT_THAT(sim.workspace.opened, ElementsAre(std::string(settings::releasePage)));
    EXPECT_THAT(sim.workspace.relaunched, IsEmpty());
    EXPECT_FALSE(sim.workspace.terminated);
  }

  static inline signature::KeyPair releaseKey;
  static inline signature::KeyPair otherKey;
  LoopbackServer server;
  fs::path root;
  fs::path location;
  std::unique_ptr<sim::RealFiles> files;
  std::map<std::string, std::string> before;
};

TEST_F(UpdateInstallTest, SwapsInTheNewBuildAndStartsIt) {
  const auto entries = bundle("Vantrel.app", *sim.bundle.id, "1.3.0");
  publishSigned(entries);
  std::optional<std::string> titleDuringSwap;
  files->beforeMove = [&](const std::string&, const std::string& to) -> std::optional<std::string> {
    if (to == location.string()) titleDuringSwap = updateItem()->title;
    return std::nullopt;
  };

  app->updater().installUpdate();
  app->updater().installUpdate();  // a second quick click
  EXPECT_TRUE(app->updater().state().updating);
  ASSERT_NE(updateItem(), nullptr);
  EXPECT_EQ(updateItem()->title, "내려받는 중…");
  EXPECT_FALSE(updateItem()->enabled);
  EXPECT_EQ(sim.queue("vantrel.network")->tasks.size(), 1u);

  sim.settle();

  EXPECT_EQ(server.count(kArchive), 1);
  EXPECT_EQ(titleDuringSwap, "설치하는 중…");
  EXPECT_TRUE(app->updater().state().updating);
  // The new build sits where the old one was; the old one is gone.
  EXPECT_EQ(readFile(location / "vantrel"), entries[1].content);
  EXPECT_EQ(readFile(location / "manifest.json"), entries[4].content);
  EXPECT_EQ(readFile(location / "resources/web.html"), "<p>1.3.0</p>");
  EXPECT_EQ((fs::status(location / "vantrel").permissions() & fs::perms::owner_exec),
            fs::perms::owner_exec);
  std::vector<std::string> applications;
  for (const auto& entry : fs::directory_iterator(root / "apps")) {
    applications.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(applications, ElementsAre("Vantrel.app"));
  // The new build replaces this process from the same place.
  EXPECT_THAT(sim.workspace.relaunched, ElementsAre(location.string()));
  EXPECT_TRUE(sim.workspace.terminated);
  EXPECT_THAT(sim.workspace.opened, IsEmpty());
  // This instance steps down before the new build starts, or the new build would hand over to it.
  const auto released = std::find(sim.journal.begin(), sim.journal.end(), "release instance");
  EXPECT_LT(released,
            std::find(sim.journal.begin(), sim.journal.end(), "relaunch " + location.string()));
  EXPECT_THAT(logged(), IsEmpty());

  // The work folder, named with an upper-case UUID, held the archive and what it unpacked, and
  // is gone before the new build starts.
  std::vector<std::string> removed;
  for (const auto& operation : files->operations) {
    if (operation.starts_with("remove ")) removed.push_back(operation.substr(7));
  }
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(fs::path(removed[0]).parent_path(), root / "apps");  // the old build, moved aside
  EXPECT_TRUE(isWorkDirectoryName(fs::path(removed[1]).filename().string())) << removed[1];
  EXPECT_TRUE(files->listed.contains(removed[1] + "/unpacked"));
  EXPECT_TRUE(fs::is_empty(files->tmp));
}

TEST_F(UpdateInstallTest, WhenTheNewBuildCannotStartTheOldOneGoesOnAndSaysSo) {
  publishSigned(bundle("Vantrel.app", *sim.bundle.id, "1.3.0"));
  sim.workspace.relaunchError = "No such file or directory";
  app->updater().installUpdate();
  sim.settle();

  EXPECT_THAT(sim.workspace.relaunched, ElementsAre(location.string()));
  EXPECT_FALSE(sim.workspace.terminated);
  // The new build is in place for the next start; the menu says so, and offers no second install.
  EXPECT_EQ(readFile(location / "resources/web.html"), "<p>1.3.0</p>");
  EXPECT_TRUE(app->updater().state().updating);
  ASSERT_NE(updateItem(), nullptr);
  EXPECT_EQ(updateItem()->title, "설치됨 · 다시 켜 주세요");
  EXPECT_FALSE(updateItem()->enabled);
  EXPECT_THAT(logged(), ElementsAre("다시 시작 실패 No such file or directory"));
  EXPECT_THAT(sim.workspace.opened, IsEmpty());
  EXPECT_TRUE(fs::is_empty(files->tmp));
}

TEST_F(UpdateInstallTest, WithTwoApplicationsTheFirstListedIsInstalled) {
  const auto entries = bundle("First.app", *sim.bundle.id, "1.3.0", "first") +
                       bundle("Second.app", *sim.bundle.id, "1.3.0", "second");
  publishSigned(entries);
  app->updater().installUpdate();
  sim.settle();

  ASSERT_EQ(files->listed.size(), 1u);
  const auto listing = files->listed.begin()->second;
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(readFile(location / "resources/web.html"),
            listing[0] == "First.app" ? "first" : "second");
  EXPECT_TRUE(sim.workspace.terminated);
}

TEST_F(UpdateInstallTest, WithoutAnArchiveAddressOnlyTheReleasePageOpens) {
  app->updater().state().asset.reset();
  const int menus = statusItem().menuCount;
  app->updater().installUpdate();
  sim.settle();
  EXPECT_THAT(sim.workspace.opened, ElementsAre(std::string(settings::releasePage)));
  EXPECT_FALSE(app->updater().state().updating);
  EXPECT_FALSE(app->updater().state().note);
  EXPECT_EQ(statusItem().menuCount, menus);
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_EQ(snapshot(root, kSkipped), before);
}

TEST_F(UpdateInstallTest, FromASystemPackageTheItemOnlyOpensTheReleasePage) {
  // The package manager owns the executable: nothing is downloaded or swapped, and the item
  // keeps its title and stays enabled, each click opening the release page.
  sim.packages.owners[sim.bundle.executablePath] = {"vantrel", "sudo apt-get remove vantrel"};
  publishSigned(bundle("Vantrel.app", *sim.bundle.id, "1.3.0"));
  const int menus = statusItem().menuCount;
  for (int click = 1; click <= 2; ++click) {
    const auto* item = updateItem();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->action);
    item->action();
    sim.settle();
    EXPECT_EQ(sim.workspace.opened,
              std::vector<std::string>(click, std::string(settings::releasePage)));
  }
  EXPECT_FALSE(app->updater().state().updating);
  EXPECT_FALSE(app->updater().state().note);
  EXPECT_EQ(statusItem().menuCount, menus);
  EXPECT_EQ(updateItem()->title, "새 버전 v1.3.0 설치");
  EXPECT_TRUE(updateItem()->enabled);
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_TRUE(fs::is_empty(files->tmp));
  EXPECT_EQ(snapshot(root, kSkipped), before);
  EXPECT_THAT(sim.workspace.relaunched, IsEmpty());
  EXPECT_FALSE(sim.workspace.terminated);
}

TEST_F(UpdateInstallTest, EveryFailureLeavesTheRunningBuildAndSendsTheUserToTheReleasePage) {
  const std::string id = *sim.bundle.id;
  const std::string good = zip(bundle("Vantrel.app", id, "1.3.0"));
  const std::string outside = location.string();
  struct Case {
    std::string name;
    std::function<void()> publish;
    bool verificationFails;
    std::string offered = "v1.3.0";
  };
  const std::vector<Case> cases = {
      // The signature is checked before anything is unpacked, so an error page fails there.
      {"a 404 page as the archive", [&] { server.unroute(kArchive); }, true},
      {"a plain folder at the top",
       [&] { publishSigned(bundle("Vantrel/Vantrel.app", id, "1.3.0")); }, false},
      {"X.APP is no application", [&] { publishSigned(bundle("X.APP", id, "1.3.0")); }, false},
      {"an entry climbing out of the folder",
       [&] {
         publishSigned(bundle("Vantrel.app", id, "1.3.0") +
                       std::vector<Entry>{{"../../../../apps/Vantrel.app/vantrel", "evil"}});
       },
       false},
      {"an entry inside the application climbing out",
       [&] {
         publishSigned(bundle("Vantrel.app", id, "1.3.0") +
                       std::vector<Entry>{{"Vantrel.app/../../../../../apps/x", "evil"}});
       },
       false},
      {"an entry with an absolute path",
       [&] {
         publishSigned(bundle("Vantrel.app", id, "1.3.0") +
                       std::vector<Entry>{{outside + "/vantrel", "evil"}});
       },
       false},
      {"a link leading out, then an entry through it",
       [&] {
         publishSigned(bundle("Vantrel.app", id, "1.3.0") +
                       std::vector<Entry>{link("Vantrel.app/out", outside),
                                          {"Vantrel.app/out/vantrel", "evil"}});
       },
       false},
      {"a relative link leading out",
       [&] {
         publishSigned(
             bundle("Vantrel.app", id, "1.3.0") +
             std::vector<Entry>{link("Vantrel.app/resources/up", "../../../../../../apps")});
       },
       false},
      {"no signature", [&] { publish(good, std::nullopt); }, true},
      {"a signature by another key", [&] { publish(good, sign(good, otherKey)); }, true},
      {"a signature of another archive",
       [&] { publish(good, sign(zip(bundle("Vantrel.app", id, "1.3.9")), releaseKey)); }, true},
      {"a signature whose trusted comment was changed",
       [&] {
         std::string text = sign(good, releaseKey);
         text.replace(text.find("timestamp:1"), 11, "timestamp:2");
         publish(good, text);
       },
       true},
      {"garbage as the signature", [&] { publish(good, "untrusted comment: x\nnot base64\n"); },
       true},
      {"a different identifier",
       [&] { publishSigned(bundle("Vantrel.app", "dev.example.other", "1.3.0")); }, true},
      {"a manifest without an identifier",
       [&] {
         publishSigned({directory("Vantrel.app/"), {"Vantrel.app/manifest.json", "{}"}});
       },
       true},
      // Whatever it is signed with, the archive must hold the release that was offered, and that
      // must be newer than the running one (1.2.0).
      {"a manifest without a version",
       [&] {
         publishSigned({directory("Vantrel.app/"),
                        {"Vantrel.app/manifest.json", nlohmann::json{{"identifier", id}}.dump()}});
       },
       true},
      {"another version than the one offered",
       [&] { publishSigned(bundle("Vantrel.app", id, "1.3.1")); }, true},
      {"an older build offered as it is",
       [&] { publishSigned(bundle("Vantrel.app", id, "1.1.0")); }, true, "v1.1.0"},
      {"an older build under a newer tag",
       [&] { publishSigned(bundle("Vantrel.app", id, "1.1.0")); }, true},
      {"the running version again", [&] { publishSigned(bundle("Vantrel.app", id, "1.2.0")); },
       true, "v1.2.0"},
      {"the running version written differently",
       [&] { publishSigned(bundle("Vantrel.app", id, "1.2")); }, true, "1.2"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    app->updater().state().updating = false;
    app->updater().state().note.reset();
    app->updater().state().version = c.offered;
    app->menu().invalidate();
    sim.workspace.opened.clear();
    lines().clear();

    ASSERT_TRUE(statusItem().choose("새 버전 " + c.offered + " 설치"));
    sim.settle();

    expectFellBack();
    if (c.verificationFails) {
      EXPECT_THAT(logged(), ElementsAre("업데이트 검증 실패"));
    } else {
      EXPECT_THAT(logged(), IsEmpty());
    }
  }
}

TEST_F(UpdateInstallTest, TransfersBeyondTheirLimitsFailTheInstall) {
  const std::string id = *sim.bundle.id;
  const std::string archive = zip(bundle("Vantrel.app", id, "1.3.0", std::string(300'000, 'p')));
  const std::string signatureText = sign(archive, releaseKey);
  using Response = LoopbackServer::Response;
  const Response served(200, "application/zip", archive);
  auto unannounced = [&] {
    Response response = served;
    response.announceLength = false;
    return response;
  };
  auto endless = [&] {
    Response response(200, "application/zip", std::string(1024 * 1024, 'z'));
    response.repeat = 512;  // 512 MiB if it were all taken
    response.announceLength = false;
    return response;
  };
  auto dripping = [&](size_t bytes) {
    Response response = served;
    response.dripBytes = bytes;
    response.dripMillis = 20;
    return response;
  };
  struct Case {
    std::string name;
    Response archive;
    std::string signature;
    std::function<void(update::Limits&)> limit;
    bool verificationFails = false;
  };
  const std::vector<Case> cases = {
      {"an archive over the limit", served, signatureText,
       [&](update::Limits& l) { l.archive.maxBytes = archive.size() - 1; }},
      {"an archive over the limit without a length", unannounced(), signatureText,
       [&](update::Limits& l) { l.archive.maxBytes = archive.size() - 1; }},
      {"an archive without end", endless(), signatureText, [](update::Limits&) {}},
      // About 1.6 KiB a second, above the least speed, but never done in time.
      {"an archive dripping past the deadline", dripping(32), signatureText,
       [](update::Limits& l) { l.archive.totalMillis = 300; }},
      // 400 bytes a second, for longer than a second.
      {"an archive dripping below the least speed", dripping(8), signatureText,
       [](update::Limits& l) {
         l.archive.lowSpeedBytes = 1024;
         l.archive.lowSpeedSeconds = 1;
       }},
      // A valid signature padded past 4 KiB with lines that the check itself would ignore.
      {"a signature over the limit", served, signatureText + std::string(4 * 1024, '#') + "\n",
       [](update::Limits&) {}, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.archive, c.signature);
    app->updater().config().limits = update::Limits{};
    app->updater().config().limits.archive.maxBytes = 8 * 1024 * 1024;
    c.limit(app->updater().config().limits);
    app->updater().state().updating = false;
    app->updater().state().note.reset();
    sim.workspace.opened.clear();
    lines().clear();

    app->updater().installUpdate();
    sim.settle();

    expectFellBack();
    EXPECT_LT(server.sent(kArchive), 32u * 1024 * 1024);
    if (c.verificationFails) {
      EXPECT_THAT(logged(), ElementsAre("업데이트 검증 실패"));
    } else {
      EXPECT_THAT(logged(), IsEmpty());
      EXPECT_EQ(server.count(std::string(kArchive) + ".minisig"), 0);
    }
    server.route(std::string(kArchive) + ".minisig", {404, "text/plain", ""});
  }

  // Within every limit, the same archive and signature install.
  publish(served, signatureText);
  app->updater().config().limits = update::Limits{};
  app->updater().state().updating = false;
  app->updater().installUpdate();
  sim.settle();
  EXPECT_TRUE(sim.workspace.terminated);
  EXPECT_EQ(readFile(location / "resources/web.html"), std::string(300'000, 'p'));
}

TEST_F(UpdateInstallTest, TheSignatureIsCheckedOnTheNetworkQueue) {
  const std::string archive = zip(bundle("Vantrel.app", *sim.bundle.id, "1.3.0"));
  publish(archive, sign(archive, otherKey));
  app->updater().installUpdate();
  sim.mainQueue.pump();
  sim.queue("vantrel.network")->runAll();

  // The verdict is in, and the download gone, before the main thread has done anything more.
  EXPECT_TRUE(app->updater().state().updating);
  EXPECT_EQ(server.count(std::string(kArchive) + ".minisig"), 1);
  EXPECT_TRUE(fs::is_empty(files->tmp));
  EXPECT_THAT(logged(), IsEmpty());
  sim.settle();
  expectFellBack();
  EXPECT_THAT(logged(), ElementsAre("업데이트 검증 실패"));
}

TEST_F(UpdateInstallTest, AFailedSwapPutsTheRunningBuildBack) {
  publishSigned(bundle("Vantrel.app", *sim.bundle.id, "1.3.0"));
  struct Case {
    std::string name;
    std::function<bool(const std::string& from, const std::string& to)> refuse;
  };
  const std::vector<Case> cases = {
      {"the old build cannot move aside",
       [&](const std::string& from, const std::string&) { return from == location.string(); }},
      {"the new build cannot move into place",
       [&](const std::string& from, const std::string& to) {
         return to == location.string() && from.find("/unpacked/") != std::string::npos;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files->beforeMove = [&](const std::string& from,
                            const std::string& to) -> std::optional<std::string> {
      if (c.refuse(from, to)) return "disk full";
      return std::nullopt;
    };
    app->updater().state().updating = false;
    app->updater().state().note.reset();
    sim.workspace.opened.clear();
    lines().clear();

    app->updater().installUpdate();
    sim.settle();

    expectFellBack();
    EXPECT_THAT(logged(), ElementsAre("바꿔 끼우기 실패 disk full"));
  }
}

TEST_F(UpdateInstallTest, ABuildRunningOutsideABundleIsNeverSwapped) {
  // As when run from a build tree: the location is the executable's folder, not a bundle.
  const fs::path folder = root / "apps" / "build";
  fs::rename(location, folder);
  sim.bundle.path = folder.string();
  before = snapshot(root, kSkipped);
  publishSigned(bundle("Vantrel.app", *sim.bundle.id, "1.3.0"));

  app->updater().installUpdate();
  sim.settle();

  expectFellBack();
  EXPECT_THAT(logged(),
              ElementsAre("바꿔 끼우기 실패 not an application bundle: " + folder.string()));
}

TEST_F(UpdateInstallTest, AfterAFailureTheItemStartsAFreshDownloadIntoANewFolder) {
  app->updater().installUpdate();  // nothing on the server yet
  sim.settle();
  ASSERT_EQ(app->updater().state().note, "직접 받기");
  auto created = [&] {
    std::vector<std::string> folders;
    for (const auto& operation : files->operations) {
      if (operation.starts_with("mkdir ")) folders.push_back(operation.substr(6));
    }
    return folders;
  };
  ASSERT_EQ(created().size(), 1u);

  publishSigned(bundle("Vantrel.app", *sim.bundle.id, "1.3.0"));
  ASSERT_TRUE(statusItem().choose("직접 받기"));
  EXPECT_EQ(app->updater().state().note, "내려받는 중…");
  sim.settle();

  EXPECT_EQ(server.count(kArchive), 2);
  const auto folders = created();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_TRUE(fs::is_empty(files->tmp));
  EXPECT_TRUE(sim.workspace.terminated);
  EXPECT_EQ(readFile(location / "resources/web.html"), "<p>1.3.0</p>");
}

}  // namespace
}  // namespace vantrel
