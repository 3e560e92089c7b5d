#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "menu/housekeeping.h"
#include "menu/installation.h"
#include "platform/sim/real_files.h"
#include "test_support.h"

namespace vantrel {
namespace {

using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using Status = platform::LoginItem::Status;

const std::string kInformative =
    "앱을 휴지통으로 옮기고, 저장한 탄창·단축키 설정과 로그인 항목, 손쉬운 사용 권한을 함께 "
    "지웁니다.";

class HousekeepingTest : public AppTest {
 protected:
  void SetUp() override {
    launch();
    ASSERT_TRUE(app->hotkeys().keyTap() && app->hotkeys().keyTap()->running());
    sim.defaults.values["state"] = "{}";
    sim.journal.clear();
    sim.workspace.activations.clear();
    lines().clear();
  }
  std::vector<std::string> logged() {
    std::vector<std::string> result;
    // The message of each line, without its time stamp and line break.
    for (const auto& line : lines()) {
      const size_t from = line.find("] ") + 2;
      result.push_back(line.substr(from, line.size() - from - 1));
    }
    return result;
  }
  const platform::MenuItem& loginMenuItem() {
    for (const auto& item : statusItem().menu.items) {
      if (item.title == "로그인할 때 켜기") return item;
    }
    throw std::runtime_error("no login item in the menu");
  }
  // What the real uninstall does for `id`, after stopping the tap.
  std::vector<std::string> removals(const std::string& id) {
    const std::string home = "/Users/tester/Library/";
    return {"login unregister",
            "defaults remove " + id,
            "clear web data",
            "remove " + home + "WebKit/" + id,
            "remove " + home + "Caches/" + id,
            "remove " + home + "HTTPStorages/" + id,
            "remove " + home + "Saved Application State/" + id + ".savedState",
            "reset permission " + id,
            "trash /Applications/Vantrel.app",
            "terminate"};
  }
};

TEST_F(HousekeepingTest, OnlyTheFirstButtonProceeds) {
  for (int answer : {1, -1}) {  // "취소", or the alert closed another way
    sim.alerts.answer = answer;
    app->housekeeping().uninstall();
  }
  ASSERT_EQ(sim.alerts.shown.size(), 2u);
  for (const auto& shown : sim.alerts.shown) {
    EXPECT_EQ(shown.message, "Vantrel을 제거할까요?");
    EXPECT_EQ(shown.informative, kInformative);
    EXPECT_THAT(shown.buttons, ElementsAre("제거", "취소"));
  }
  EXPECT_THAT(sim.workspace.activations, ElementsAre("activateSelf", "activateSelf"));
  EXPECT_THAT(sim.journal, IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_TRUE(app->hotkeys().keyTap()->running());
  EXPECT_FALSE(sim.workspace.terminated);
}

TEST_F(HousekeepingTest, DryRunWritesOneLineAndTouchesNothing) {
  settings::dryRun = true;
  app->housekeeping().uninstall();
  EXPECT_THAT(logged(), ElementsAre("제거(시늉): /Applications/Vantrel.app + "
                                    "[\"dev.orrinlake.vantrel\", \"dev.orrinlake.vantrel\", "
                                    "\"dev.orrinlake.vantrel\", "
                                    "\"dev.orrinlake.vantrel.savedState\"]"));
  EXPECT_THAT(sim.journal, IsEmpty());
  EXPECT_EQ(sim.defaults.values.count("state"), 1u);
  EXPECT_TRUE(app->hotkeys().keyTap()->running());
  EXPECT_FALSE(sim.workspace.terminated);
}

TEST_F(HousekeepingTest, RealUninstallRunsEveryStepInOrderThroughFailures) {
  const std::string caches = "/Users/tester/Library/Caches/dev.orrinlake.vantrel";
  sim.files.existing = {caches, "/Users/tester/Library/WebKit/dev.orrinlake.vantrel"};
  sim.loginItem.current = Status::enabled;
  sim.loginItem.failure = "Operation not permitted";
  sim.files.failing = {"remove " + caches, "trash /Applications/Vantrel.app"};

  app->housekeeping().uninstall();

  std::vector<std::string> expected = {"tap stop"};
  for (auto& step : removals("dev.orrinlake.vantrel")) expected.push_back(step);
  EXPECT_THAT(sim.journal, ElementsAreArray(expected));
  EXPECT_FALSE(app->hotkeys().keyTap()->running());
  EXPECT_TRUE(sim.defaults.values.empty());
  EXPECT_THAT(sim.files.existing, ElementsAre(caches));
  EXPECT_TRUE(sim.workspace.terminated);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(HousekeepingTest, IdentifierFallsBackToTheDefaultEverywhere) {
  struct Case {
    std::optional<std::string> bundleId;
    std::string id;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "dev.orrinlake.vantrel"},
      {"", "dev.orrinlake.vantrel"},  // an empty identifier would name every trace's parent
      {"org.example.other", "org.example.other"},
  };
  for (const auto& c : cases) {
    sim.bundle.id = c.bundleId;
    lines().clear();
    sim.journal.clear();

    settings::dryRun = true;
    app->housekeeping().uninstall();
    EXPECT_THAT(logged(),
                ElementsAre("제거(시늉): /Applications/Vantrel.app + [\"" + c.id + "\", \"" + c.id +
                            "\", \"" + c.id + "\", \"" + c.id + ".savedState\"]"));

    settings::dryRun = false;
    app->housekeeping().uninstall();
    EXPECT_THAT(sim.journal, IsSupersetOf(removals(c.id)));
  }
}

TEST_F(HousekeepingTest, LoginSwitchFlipsByStatusAndAlwaysRebuildsTheMenu) {
  struct Case {
    Status before;
    std::optional<std::string> failure;
    std::string call;
    Status after;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {Status::notRegistered, std::nullopt, "login register", Status::enabled, {}},
      {Status::enabled, std::nullopt, "login unregister", Status::notRegistered, {}},
      {Status::requiresApproval, std::nullopt, "login register", Status::enabled, {}},
      {Status::notFound, std::nullopt, "login register", Status::enabled, {}},
      {Status::notRegistered,
       "Operation not permitted",
       "login register",
       Status::notRegistered,
       {"로그인 항목 실패 Operation not permitted"}},
  };
  for (const auto& c : cases) {
    sim.loginItem.current = c.before;
    sim.loginItem.failure = c.failure;
    sim.journal.clear();
    lines().clear();
    const int menus = statusItem().menuCount;

    app->housekeeping().toggleLoginItem();

    EXPECT_THAT(sim.journal, ElementsAre(c.call));
    EXPECT_EQ(sim.loginItem.current, c.after);
    EXPECT_THAT(logged(), ElementsAreArray(c.logged));
    EXPECT_EQ(statusItem().menuCount, menus + 1);
    EXPECT_EQ(loginMenuItem().checked, c.after == Status::enabled);
  }
}

// A copy on a desktop without a permission record, in each way it can have been installed.
TEST_F(HousekeepingTest, HowTheCopyWasInstalledDecidesWhatGoesAndTheTextsSayIt) {
  const std::string traces =
      "[\"dev.orrinlake.vantrel\", \"dev.orrinlake.vantrel\", \"dev.orrinlake.vantrel\", "
      "\"dev.orrinlake.vantrel.savedState\"]";
  const std::string prefix = "/home/tester/.local";
  const std::string manifest = prefix + "/share/vantrel/installed-files";
  const std::string page = prefix + "/share/vantrel/web/index.html";
  const std::string build = "/home/tester/src/vantrel/build";

  struct Case {
    std::string name;
    std::function<void(sim::SimPlatform&)> setUp;
    std::string informative;
    std::string dryRun;
    std::vector<std::string> program;  // what the real uninstall does to the program's files
  };
  // A prefix install: bin/vantrel beside another program, its page and manifest under share.
  const auto installInPrefix = [&](sim::SimPlatform& p) {
    p.bundle.path = prefix + "/bin";
    p.bundle.executablePath = prefix + "/bin/vantrel";
    p.bundle.resources = prefix + "/share/vantrel";
    p.files.contents = {{prefix + "/bin/vantrel", "ELF vantrel"},
                        {prefix + "/bin/other-tool", "ELF other"},
                        {page, "<!doctype html>"}};
    p.files.listings = {{prefix + "/bin", {"vantrel", "other-tool"}},
                        {prefix + "/share/vantrel", {"web", "installed-files"}},
                        {prefix + "/share/vantrel/web", {"index.html"}}};
    p.files.contents[manifest] = "# Files installed by Vantrel\nfile " +
                                 *p.files.sha256(prefix + "/bin/vantrel") + " bin/vantrel\nfile " +
                                 *p.files.sha256(page) +
                                 " share/vantrel/web/index.html\ndirectory share/vantrel\n"
                                 "directory share/vantrel/web\n";
  };
  const std::string kept = "저장한 탄창·단축키 설정과 로그인 항목을 지웁니다. ";
  const std::vector<Case> cases = {
      {"bundle",
       [](sim::SimPlatform&) {},
       "앱을 휴지통으로 옮기고, 저장한 탄창·단축키 설정과 로그인 항목을 함께 지웁니다.",
       "/Applications/Vantrel.app",
       {"trash /Applications/Vantrel.app"}},
      {"prefix",
       installInPrefix,
       prefix + "에 설치한 Vantrel 파일을 지우고, 저장한 탄창·단축키 설정과 로그인 항목을 함께 "
                "지웁니다. 그 폴더의 다른 파일은 그대로 둡니다.",
       "[\"" + prefix + "/bin/vantrel\", \"" + page + "\", \"" + manifest + "\"]",
       {"remove entry " + prefix + "/bin/vantrel", "remove entry " + page,
        "remove entry " + manifest, "remove entry " + prefix + "/share/vantrel/web",
        "remove entry " + prefix + "/share/vantrel"}},
      {"package, even with a manifest",
       [&](sim::SimPlatform& p) {
         installInPrefix(p);
         p.packages.owners[prefix + "/bin/vantrel"] = {"vantrel", "sudo apt-get remove vantrel"};
       },
       kept + "앱은 시스템 패키지로 설치되어 있어 그대로 둡니다. 앱까지 지우려면 터미널에서 다음 "
              "명령을 실행하세요: sudo apt-get remove vantrel",
       "패키지 vantrel 그대로 둠",
       {}},
      {"build tree",
       [&](sim::SimPlatform& p) {
         p.bundle.path = build;
         p.bundle.executablePath = build + "/vantrel";
         p.bundle.resources = build + "/resources";
         p.files.existing = {build + "/CMakeCache.txt", build + "/vantrel"};
       },
       kept + "빌드 폴더(" + build + ")는 그대로 둡니다.",
       "빌드 폴더 " + build + " 그대로 둠",
       {}},
      {"a manifest that does not list this executable",
       [&](sim::SimPlatform& p) {
         installInPrefix(p);
         p.bundle.executablePath = prefix + "/bin/vantrel-copy";
       },
       kept + "앱 폴더(" + prefix + "/bin)는 그대로 둡니다.",
       "앱 폴더 " + prefix + "/bin 그대로 둠",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPlatform fresh;
    sim.bundle = fresh.bundle;
    sim.files.contents.clear();
    sim.files.listings.clear();
    sim.files.existing.clear();
    sim.packages.owners.clear();
    sim.accessibility.settingsURL = std::nullopt;  // no permission to reset
    c.setUp(sim);
    const auto before = sim.files.contents;
    sim.alerts.shown.clear();
    sim.journal.clear();
    lines().clear();

    settings::dryRun = true;
    app->housekeeping().uninstall();
    ASSERT_EQ(sim.alerts.shown.size(), 1u);
    EXPECT_EQ(sim.alerts.shown[0].informative, c.informative);
    EXPECT_THAT(logged(), ElementsAre("제거(시늉): " + c.dryRun + " + " + traces));
    EXPECT_THAT(sim.journal, IsEmpty());

    settings::dryRun = false;
    app->housekeeping().uninstall();
    std::vector<std::string> expected = removals("dev.orrinlake.vantrel");
    expected.erase(expected.end() - 2);  // the trash step, replaced by what this kind does
    expected.insert(expected.end() - 1, c.program.begin(), c.program.end());
    std::erase(sim.journal, "tap stop");  // only while the tap still runs
    EXPECT_THAT(sim.journal, ElementsAreArray(expected));
    // Nobody else's file is ever touched.
    if (before.count(prefix + "/bin/other-tool")) {
      EXPECT_EQ(sim.files.contents.count(prefix + "/bin/other-tool"), 1u);
    }
  }
}

TEST(ManifestTest, ReadsOnlyWellFormedLinesAndPlainRelativePaths) {
  const std::string digest(64, 'a');
  EXPECT_THAT(parseManifest("# comment\n\nfile " + digest +
                            " bin/vantrel\n"
                            "file " +
                            digest +
                            " share/a b.txt\n"
                            "directory share/vantrel\n"
                            "file ABC bin/x\n"  // not a digest
                            "file " +
                            std::string(64, 'A') +
                            " bin/y\n"  // not lowercase
                            "file " +
                            digest +
                            "\n"  // no path
                            "directory \n"
                            "removed bin/z"),
              ElementsAre(ManifestEntry{false, digest, "bin/vantrel"},
                          ManifestEntry{false, digest, "share/a b.txt"},
                          ManifestEntry{true, "", "share/vantrel"}));
  for (const char* plain : {"bin/vantrel", "a", "share/.hidden/..x"}) {
    EXPECT_TRUE(isPlainRelativePath(plain)) << plain;
  }
  for (const char* odd : {"", "/etc/passwd", "../bin/ls", "bin/../../x", "bin//vantrel", "./bin",
                          "bin/", "bin/.", ".."}) {
    EXPECT_FALSE(isPlainRelativePath(odd)) << odd;
  }
}

// A prefix on the real file system, with everything a manifest may list that is not ours.
TEST(ManifestTest, APrefixInstallLosesOnlyItsOwnUnchangedFiles) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "vantrel-prefix-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path prefix = root / "prefix";
  sim::RealFiles files((root / "sandbox").string());
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  write(prefix / "bin/vantrel", "ELF vantrel");
  write(prefix / "bin/other-tool", "ELF other");  // another program in the same folder
  write(prefix / "share/vantrel/web/index.html", "<!doctype html>");
  write(prefix / "share/vantrel/tray.png", "PNG");
  write(prefix / "share/vantrel/notes/mine.txt", "the user's own");  // in a listed folder
  write(prefix / "share/applications/dev.orrinlake.vantrel.desktop", "[Desktop Entry] edited");
  write(prefix / "share/applications/other.desktop", "[Desktop Entry]");
  write(root / "outside.txt", "outside");
  fs::create_directories(prefix / "share/listed-folder/inside");
  fs::create_symlink(prefix / "bin/other-tool", prefix / "bin/vantrel-link");

  const auto digestOf = [&](const std::string& text) {
    const fs::path scratch = root / "scratch";
    write(scratch, text);
    return *files.sha256(scratch.string());
  };
  const std::string manifest = (prefix / "share/vantrel/installed-files").string();
  write(manifest, "file " + digestOf("ELF vantrel") + " bin/vantrel\n" + "file " +
                      digestOf("<!doctype html>") + " share/vantrel/web/index.html\n" + "file " +
                      digestOf("PNG") + " share/vantrel/tray.png\n" +
                      // Changed since the install: no longer looks like ours.
                      "file " + digestOf("[Desktop Entry]") +
                      " share/applications/dev.orrinlake.vantrel.desktop\n" + "file " +
                      digestOf("gone") + " share/vantrel/gone.js\n" +            // missing
                      "file " + digestOf("ELF other") + " bin/vantrel-link\n" +  // a link
                      "file " + digestOf("") + " share/listed-folder\n" +        // a directory
                      "file " + digestOf("outside") + " ../outside.txt\n" +      // outside
                      "file " + digestOf("outside") + " " + (root / "outside.txt").string() + "\n" +
                      "file " + digestOf("ELF other") + " bin/./other-tool\n" +  // not plain
                      "directory share/vantrel\ndirectory share/vantrel/web\n" +
                      "directory share/vantrel/notes\ndirectory share/listed-folder\n" +
                      "directory ..\n");

  sim::SimPlatform sim;
  sim.platform().files = &files;
  sim.bundle.path = (prefix / "bin").string();
  sim.bundle.executablePath = (prefix / "bin/vantrel").string();
  sim.bundle.resources = (prefix / "share/vantrel").string();
  const Installation found = findInstallation(sim.platform());
  ASSERT_EQ(found.kind, InstallKind::prefix);
  EXPECT_EQ(found.location, prefix.string());
  EXPECT_THAT(found.files, ElementsAre((prefix / "bin/vantrel").string(),
                                       (prefix / "share/vantrel/web/index.html").string(),
                                       (prefix / "share/vantrel/tray.png").string(), manifest));

  removeProgram(sim.platform(), found);

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string().substr(root.string().size() + 1);
    if (!path.starts_with("sandbox") && path != "scratch") left.push_back(path);
  }
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left,
              ElementsAre("outside.txt", "prefix", "prefix/bin", "prefix/bin/other-tool",
                          "prefix/bin/vantrel-link", "prefix/share", "prefix/share/applications",
                          "prefix/share/applications/dev.orrinlake.vantrel.desktop",
                          "prefix/share/applications/other.desktop", "prefix/share/listed-folder",
                          "prefix/share/listed-folder/inside", "prefix/share/vantrel",
                          "prefix/share/vantrel/notes", "prefix/share/vantrel/notes/mine.txt"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantrel
