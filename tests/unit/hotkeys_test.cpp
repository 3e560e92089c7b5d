#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/page_bridge.h"
#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "test_support.h"

namespace vantrel {
namespace {

using nlohmann::json;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagOption;
using platform::kFlagShift;
using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class HotkeysTest : public AppTest {
 protected:
  void SetUp() override {
    launch();  // creates and starts the key tap
    ASSERT_TRUE(app->hotkeys().keyTap() && app->hotkeys().keyTap()->running());
    lines().clear();
    webView().scripts.clear();
  }

  // The logged messages, without time stamps.
  std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
      auto start = line.find("] ") + 2;
      result.push_back(line.substr(start, line.size() - start - 1));
    }
    return result;
  }
};

TEST_F(HotkeysTest, BuildsTheTableFromThePageEntries) {
  struct Case {
    std::string name;
    json list;
    std::vector<KeyTap::Binding> installed;
    std::vector<uint32_t> absent;
  };
  const std::vector<Case> cases = {
      {"one entry without key is skipped",
       json::parse(R"([{"id":0,"key":9,"meta":true},{"id":1,"key":45},{"id":2,"meta":true}])"),
       {{0, 9, kFlagCommand}, {1, 45, 0}},
       {2}},
      {"meta and shift",
       json::parse(R"([{"id":11,"key":18,"meta":true,"shift":true}])"),
       {{11, 18, kFlagCommand | kFlagShift}},
       {}},
      {"every modifier",
       json::parse(R"([{"id":4,"key":3,"meta":true,"ctrl":true,"alt":true,"shift":true}])"),
       {{4, 3, kFlagCommand | kFlagControl | kFlagOption | kFlagShift}},
       {}},
      {"modifiers that are not true booleans",
       json::parse(R"([{"id":5,"key":3,"ctrl":"yes","alt":1,"shift":false,"meta":null}])"),
       {{5, 3, 0}},
       {}},
      {"ids and keys must be numbers",
       json::parse(R"([{"id":"6","key":3},{"id":7,"key":"3"},7,{"id":8.0,"key":12.9}])"),
       {{8, 12, 0}},
       {6, 7}},
  };
  for (const auto& c : cases) {
    lines().clear();
    app->hotkeys().setHotkeys(c.list);
    for (const auto& binding : c.installed) {
      EXPECT_EQ(app->hotkeys().keyTap()->binding(binding.id), binding) << c.name;
    }
    for (uint32_t id : c.absent)
      EXPECT_EQ(app->hotkeys().keyTap()->binding(id), std::nullopt) << c.name;
    EXPECT_THAT(messages(),
                ElementsAre("단축키 " + std::to_string(c.installed.size()) + "개, 탭 true"))
        << c.name;
  }
}

TEST_F(HotkeysTest, IdsOutsideTheTableRangeAreSkipped) {
  // Each entry binds its own key; only ids that are whole numbers from 0 to 2^32 - 1 install.
  struct Case {
    std::string id;
    std::optional<uint32_t> installed;
  };
  const std::vector<Case> cases = {
      {"1099511627776", std::nullopt},  // 2^40 would wrap onto id 0, the trigger
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"4294967296", std::nullopt},  // 2^32 would wrap onto id 0
      {"4294967297.0", std::nullopt},
      {"-4294967296", std::nullopt},
      {"1e300", std::nullopt},
      {"4294967295", 4294967295u},
      {"12.0", 12u},
      {"0", 0u},
  };
  for (const auto& c : cases) {
    lines().clear();
    webView().scripts.clear();
    app->hotkeys().setHotkeys(json::parse(R"([{"id":)" + c.id + R"(,"key":45,"shift":true}])"));
    platform::KeyEvent press;
    press.keyCode = 45;
    press.flags = kFlagShift;
    EXPECT_EQ(sim.keyTapService.deliver(press), c.installed.has_value()) << c.id;
    sim.mainQueue.pump();
    if (c.installed) {
      EXPECT_EQ(app->hotkeys().keyTap()->binding(*c.installed),
                (KeyTap::Binding{*c.installed, 45, kFlagShift}))
          << c.id;
    } else {
      EXPECT_EQ(app->hotkeys().keyTap()->binding(0), std::nullopt) << c.id;
      EXPECT_THAT(scripts(), ::testing::IsEmpty()) << c.id;
    }
    EXPECT_THAT(messages(), ::testing::Contains("단축키 " + std::string(c.installed ? "1" : "0") +
                                                "개, 탭 true"))
        << c.id;
  }
}

TEST_F(HotkeysTest, EmptyListClearsAndTheLogTellsWhetherTheTapRuns) {
  app->hotkeys().setHotkeys(json::parse(R"([{"id":0,"key":9,"meta":true}])"));
  app->hotkeys().keyTap()->stop();
  app->hotkeys().setHotkeys(json::array());
  EXPECT_EQ(app->hotkeys().keyTap()->binding(0), std::nullopt);
  app->hotkeys().keyTap()->start();
  platform::KeyEvent commandV;
  commandV.keyCode = 9;
  commandV.flags = kFlagCommand;
  EXPECT_FALSE(sim.keyTapService.deliver(commandV));
  EXPECT_THAT(messages(), ElementsAre("단축키 1개, 탭 true", "단축키 0개, 탭 false"));
}

TEST_F(HotkeysTest, IdsBecomePageHooks) {
  // Every page hook may lead to a shot: the caret probe starts first, on the fire queue.
  struct Case {
    uint32_t id;
    std::vector<std::string> scripts;
  };
  const std::vector<Case> cases = {
      {0, {"window.__gunTrigger && window.__gunTrigger()"}},
      {1, {"window.__gunNextGun && window.__gunNextGun()"}},
      {2, {"window.__gunNextMagazine && window.__gunNextMagazine()"}},
      {4, {}},
      {5, {}},
      {10, {}},
      {11, {"window.__gunSnipe && window.__gunSnipe(1)"}},
      {19, {"window.__gunSnipe && window.__gunSnipe(9)"}},
  };
  for (const auto& c : cases) {
    lines().clear();
    webView().scripts.clear();
    sim.accessibility.focusRequestedAt.clear();
    app->hotkeys().hotKeyPressed(c.id);
    EXPECT_THAT(scripts(), ElementsAreArray(c.scripts)) << c.id;
    sim.queue("vantrel.fire")->runAll();
    EXPECT_EQ(sim.accessibility.focusRequestedAt.size(), c.scripts.size()) << c.id;
    EXPECT_THAT(messages(), ElementsAre("hotkey " + std::to_string(c.id)));
  }
}

TEST_F(HotkeysTest, PanelKeyTogglesThePanel) {
  app->hotkeys().hotKeyPressed(3);
  EXPECT_TRUE(app->panel().panelOpen());
  app->hotkeys().hotKeyPressed(3);
  EXPECT_FALSE(app->panel().panelOpen());
  EXPECT_THAT(scripts(), ElementsAre("window.__gunPanel && window.__gunPanel(true)",
                                     "window.__gunPanel && window.__gunPanel(false)"));
  sim.queue("vantrel.fire")->runAll();
  EXPECT_THAT(sim.accessibility.focusRequestedAt, IsEmpty());
}

TEST_F(HotkeysTest, BoundKeyReachesThePageThroughTheMainQueue) {
  app->hotkeys().setHotkeys(json::parse(R"([{"id":12,"key":18,"ctrl":true}])"));
  platform::KeyEvent press;
  press.keyCode = 18;
  press.flags = kFlagControl;
  EXPECT_TRUE(sim.keyTapService.deliver(press));
  EXPECT_TRUE(scripts().empty());
  sim.mainQueue.pump();
  EXPECT_THAT(scripts(), ElementsAre("window.__gunSnipe && window.__gunSnipe(2)"));
}

TEST_F(HotkeysTest, ChordsTheTapCouldNotTakeReachThePageAndTheMenu) {
  sim.keyTapService.heldElsewhere = {{46, kFlagShift}};
  sim.keyTapService.noKey = {{200, kFlagControl}};
  const auto send = [&](const char* list) {
    webView().scripts.clear();
    webView().post({{"type", "hotkeys"}, {"list", json::parse(list)}});
    sim.settle();
  };
  const auto warnings = [&] {
    std::vector<std::string> found;
    for (const auto& title : statusItem().titles()) {
      if (title.starts_with("⚠️ 단축키")) found.push_back(title);
    }
    return found;
  };
  const std::string hook = "window.__gunHotkeysUnavailable && window.__gunHotkeysUnavailable(";

  // Two bindings share the chord another program holds; the trigger's chord is free.
  send(R"([{"id":0,"key":49,"ctrl":true},{"id":2,"key":46,"shift":true},
           {"id":12,"key":46,"shift":true}])");
  EXPECT_THAT(scripts(),
              ElementsAre(hook + R"([{"id":2,"reason":"taken"},{"id":12,"reason":"taken"}]))"));
  EXPECT_THAT(
      warnings(),
      ElementsAre(
          "⚠️ 단축키 2개가 작동하지 않음 (다른 프로그램이 사용 중)"));

  // The same list again (a page loaded anew) is told again; a key the keyboard lacks is named
  // apart, and then the menu does not blame another program.
  send(R"([{"id":0,"key":49,"ctrl":true},{"id":2,"key":46,"shift":true},
           {"id":12,"key":46,"shift":true}])");
  EXPECT_THAT(scripts(), ::testing::SizeIs(1));
  send(R"([{"id":2,"key":46,"shift":true},{"id":3,"key":200,"ctrl":true}])");
  EXPECT_THAT(scripts(),
              ElementsAre(hook + R"([{"id":2,"reason":"taken"},{"id":3,"reason":"nokey"}]))"));
  EXPECT_THAT(warnings(), ElementsAre("⚠️ 단축키 2개가 작동하지 않음"));

  // Chords that are free again clear the page's list and the menu's line.
  send(R"([{"id":0,"key":49,"ctrl":true}])");
  EXPECT_THAT(scripts(), ElementsAre(hook + "[])"));
  EXPECT_THAT(warnings(), ::testing::IsEmpty());
}

TEST(HotkeyRouterTest, BuiltAloneItRoutesIdsAndInstallsThePagesList) {
  sim::SimPlatform sim;
  auto bridge = std::make_shared<PageBridge>(sim.windows, sim.screens, sim.bundle, sim.defaults,
                                             sim.mainQueue, sim.clock,
                                             sim.platform().makeSerialQueue, PageBridge::Hooks{});
  bridge->buildWindow();
  int toggles = 0;
  std::vector<std::string> texts;
  auto router = std::make_shared<HotkeyRouter>(
      sim.keyTapService, sim.mainQueue, *bridge,
      HotkeyRouter::Actions{[&] { ++toggles; },
                            [&](std::string hint, std::string label) {
                              texts = {std::move(hint), std::move(label)};
                            },
                            nullptr, nullptr});
  router->registerHandlers();
  router->startTap();
  auto& page = *sim.windows.webViews.at(0);
  page.post({{"type", "hotkeys"},
             {"list", json::parse(R"([{"id":12,"key":18,"ctrl":true}])")},
             {"hint", "h"}});
  sim.settle();
  ASSERT_NE(router->keyTap(), nullptr);
  EXPECT_EQ(router->keyTap()->binding(12), (KeyTap::Binding{12, 18, kFlagControl}));
  EXPECT_EQ(texts, (std::vector<std::string>{"h", ""}));

  page.scripts.clear();
  for (uint32_t id : {0u, 3u, 7u, 12u}) router->hotKeyPressed(id);
  EXPECT_THAT(page.scripts, ElementsAre("window.__gunTrigger && window.__gunTrigger()",
                                        "window.__gunSnipe && window.__gunSnipe(2)"));
  EXPECT_EQ(toggles, 1);
}

}  // namespace
}  // namespace vantrel
