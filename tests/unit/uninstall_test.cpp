#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotkeys/key_tap.h"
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
    ASSERT_TRUE(app->keyTap && app->keyTap->running());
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
    app->uninstall();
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
  EXPECT_TRUE(app->keyTap->running());
  EXPECT_FALSE(sim.workspace.terminated);
}

TEST_F(HousekeepingTest, DryRunWritesOneLineAndTouchesNothing) {
  settings::dryRun = true;
  app->uninstall();
  EXPECT_THAT(logged(), ElementsAre("제거(시늉): /Applications/Vantrel.app + "
                                    "[\"dev.orrinlake.vantrel\", \"dev.orrinlake.vantrel\", "
                                    "\"dev.orrinlake.vantrel\", "
                                    "\"dev.orrinlake.vantrel.savedState\"]"));
  EXPECT_THAT(sim.journal, IsEmpty());
  EXPECT_EQ(sim.defaults.values.count("state"), 1u);
  EXPECT_TRUE(app->keyTap->running());
  EXPECT_FALSE(sim.workspace.terminated);
}

TEST_F(HousekeepingTest, RealUninstallRunsEveryStepInOrderThroughFailures) {
  const std::string caches = "/Users/tester/Library/Caches/dev.orrinlake.vantrel";
  sim.files.existing = {caches, "/Users/tester/Library/WebKit/dev.orrinlake.vantrel"};
  sim.loginItem.current = Status::enabled;
  sim.loginItem.failure = "Operation not permitted";
  sim.files.failing = {"remove " + caches, "trash /Applications/Vantrel.app"};

  app->uninstall();

  std::vector<std::string> expected = {"tap stop"};
  for (auto& step : removals("dev.orrinlake.vantrel")) expected.push_back(step);
  EXPECT_THAT(sim.journal, ElementsAreArray(expected));
  EXPECT_FALSE(app->keyTap->running());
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
    app->uninstall();
    EXPECT_THAT(logged(),
                ElementsAre("제거(시늉): /Applications/Vantrel.app + [\"" + c.id + "\", \"" + c.id +
                            "\", \"" + c.id + "\", \"" + c.id + ".savedState\"]"));

    settings::dryRun = false;
    app->uninstall();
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

    app->toggleLoginItem();

    EXPECT_THAT(sim.journal, ElementsAre(c.call));
    EXPECT_EQ(sim.loginItem.current, c.after);
    EXPECT_THAT(logged(), ElementsAreArray(c.logged));
    EXPECT_EQ(statusItem().menuCount, menus + 1);
    EXPECT_EQ(loginMenuItem().checked, c.after == Status::enabled);
  }
}

}  // namespace
}  // namespace vantrel
