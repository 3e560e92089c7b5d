#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/fire_engine.h"
#include "fire/shot_marker.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "menu/status_menu.h"
#include "test_support.h"
#include "update/updater.h"
#include "watchers/clipboard_watcher.h"
#include "watchers/trust_watcher.h"

namespace vantrel {
namespace {

using testing::AppTest;
using ::testing::ElementsAre;

TEST(DebugLine, FormatsTheClockModuloOneThousand) {
  struct Case {
    double now;
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1765800417.392, "hello", "[gun 417.392] hello\n"},
      {1765800000.0, "zero", "[gun 0.000] zero\n"},
      // The remainder is taken before rounding, so the clock can show 1000.000.
      {1765800999.9996, "edge", "[gun 1000.000] edge\n"},
      {5.25, "two\nlines\n", "[gun 5.250] two\nlines\n\n"},
      {12.0, "단축키 2개", "[gun 12.000] 단축키 2개\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDebugLine(c.now, c.message), c.line) << c.message;
  }
}

TEST_F(AppTest, DebugLogWritesOneLineOnlyWhileDebugging) {
  sim.clock.wall = 1765800417.392;
  debugLog("켜짐");
  settings::debugging = false;
  debugLog("꺼짐");
  EXPECT_THAT(lines(), ElementsAre("[gun 417.392] 켜짐\n"));
}

TEST(Flags, ArePresenceTests) {
  struct Case {
    std::vector<std::string> present;
    bool debugging;
    bool dryRun;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{"VANTREL_DEBUG"}, true, false},
      {{"VANTREL_DRYRUN"}, false, true},
      {{"VANTREL_DEBUG", "VANTREL_DRYRUN"}, true, true},
      {{"vantrel_debug"}, false, false},  // the names are case-sensitive
  };
  for (const auto& c : cases) {
    settings::loadFlags([&](const char* name) {
      for (const auto& p : c.present) {
        if (p == name) return true;
      }
      return false;
    });
    EXPECT_EQ(settings::debugging, c.debugging);
    EXPECT_EQ(settings::dryRun, c.dryRun);
  }
  settings::debugging = settings::dryRun = false;
}

TEST(Flags, EmptyOrZeroValuesCountAsPresent) {
  ::setenv("VANTREL_DEBUG", "", 1);
  ::setenv("VANTREL_DRYRUN", "0", 1);
  settings::loadFlagsFromEnvironment();
  EXPECT_TRUE(settings::debugging);
  EXPECT_TRUE(settings::dryRun);
  ::unsetenv("VANTREL_DEBUG");
  ::unsetenv("VANTREL_DRYRUN");
  settings::loadFlagsFromEnvironment();
  EXPECT_FALSE(settings::debugging);
  EXPECT_FALSE(settings::dryRun);
}

TEST_F(AppTest, CreationReadsPermissionAndPasteboardAndMakesTheFireQueue) {
  sim.accessibility.trusted = false;
  sim.pasteboard.count = 41;
  App& a = make();
  EXPECT_FALSE(a.trust().trusted());
  EXPECT_EQ(a.clipboard().lastChange(), 41);
  EXPECT_EQ(a.clipboard().ownChange(), -1);
  EXPECT_EQ(a.fireEngine().queue().label(), "vantrel.fire");
  EXPECT_EQ(a.menu().statusText(), "권총 · 현장 탄창 0/0");
  EXPECT_TRUE(a.panel().passingThrough());
  EXPECT_FALSE(a.panel().panelOpen() || a.panel().hudHidden() || a.panel().holdingKeyboard() ||
               a.updater().state().updating);
  EXPECT_FALSE(a.panel().panelRect() || a.panel().previousApp() || a.updater().state().version ||
               a.updater().state().asset || a.updater().state().note);
  // Creating the object has no other effect.
  EXPECT_TRUE(sim.journal.empty());
}

TEST_F(AppTest, LaunchRunsItsStepsInOrder) {
  sim.accessibility.trusted = false;
  launch();
  EXPECT_THAT(
      sim.journal,
      ElementsAre("window", "web view", "load vantrel://app/renderer/index.html", "order front",
                  "status item", "icon /Applications/Vantrel.app/Contents/Resources/tray.png",
                  "tap start", "every 0.250000", "every 1.500000", "prompt", "after 20.000000",
                  "every 86400.000000", "observe screens"));
  EXPECT_TRUE(window().ignoresMouseEvents);
  EXPECT_EQ(window().rect, (platform::Rect{0, 70, 1440, 805}));
}

TEST_F(AppTest, LaunchWithoutTheIconShowsThePistolAndNoPromptWhenTrustedOrDryRun) {
  struct Case {
    bool trusted;
    bool dryRun;
  };
  for (const auto& c : {Case{true, false}, Case{false, true}}) {
    sim::SimPlatform fresh;
    fresh.bundle.present.clear();
    fresh.accessibility.trusted = c.trusted;
    settings::dryRun = c.dryRun;
    auto a = std::make_shared<App>(fresh.platform());
    a->applicationDidFinishLaunching();
    EXPECT_EQ(fresh.statusBar.items.at(0)->title, "🔫");
    EXPECT_FALSE(fresh.statusBar.items.at(0)->icon);
    EXPECT_EQ(fresh.accessibility.prompts, 0);
  }
}

TEST_F(AppTest, ThePageLearnsTrustFromTheBridgeScript) {
  struct Case {
    bool trusted;
    bool dryRun;
    const char* value;
  };
  for (const auto& c :
       {Case{true, false, "true"}, Case{false, false, "false"}, Case{false, true, "true"}}) {
    sim::SimPlatform fresh;
    fresh.accessibility.trusted = c.trusted;
    settings::dryRun = c.dryRun;
    auto a = std::make_shared<App>(fresh.platform());
    a->applicationDidFinishLaunching();
    const auto& script = fresh.windows.webViews.at(0)->config.userScript;
    EXPECT_NE(script.find(std::string("window.__gunTrustedNow = ") + c.value + "\n"),
              std::string::npos)
        << c.value;
  }
}

TEST(PrimaryScreen, FollowsItsThreeRules) {
  using platform::Rect;
  using platform::Screen;
  const Screen left{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1050}};
  const Screen menuBar{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
  const Screen above{{0, 900, 1280, 800}, {0, 900, 1280, 775}};
  const Screen main{{5000, 5000, 800, 600}, {5000, 5000, 800, 600}};
  struct Case {
    std::vector<Screen> screens;
    std::optional<Screen> main;
    std::optional<Screen> expected;
  };
  const std::vector<Case> cases = {
      {{left, menuBar, above}, main, menuBar},  // the one whose origin is (0, 0)
      {{left, above}, main, left},              // else the first one listed
      {{}, main, main},                         // else the main screen
      {{}, std::nullopt, std::nullopt},         // else none
  };
  for (const auto& c : cases) {
    sim::SimScreens screens;
    screens.list = c.screens;
    screens.main = c.main;
    EXPECT_EQ(PageBridge::primaryScreen(screens), c.expected);
  }
}

TEST_F(AppTest, ScreenChangesMoveTheOverlayToTheNewVisibleFrame) {
  launch();
  const platform::Screen external{{-1920, 0, 1920, 1080}, {-1920, 40, 1920, 1040}};
  const platform::Screen laptop{{0, 0, 1512, 982}, {80, 0, 1432, 950}};
  sim.screens.change({external, laptop});
  EXPECT_EQ(window().rect, laptop.visibleFrame);
  sim.screens.change({external});
  EXPECT_EQ(window().rect, external.visibleFrame);
}

TEST_F(AppTest, ScreenObserverDoesNothingOnceTheApplicationIsGone) {
  launch();
  const auto before = window().frames.size();
  app.reset();
  sim.screens.change({{{0, 0, 800, 600}, {0, 0, 800, 580}}});
  EXPECT_EQ(window().frames.size(), before);
}

}  // namespace
}  // namespace vantrel
