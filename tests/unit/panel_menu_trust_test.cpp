#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "menu/status_menu.h"
#include "test_support.h"
#include "update/updater.h"
#include "watchers/trust_watcher.h"

namespace vantrel {
namespace {

using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PanelTest : public AppTest {
 protected:
  void SetUp() override {
    launch();
    lines().clear();
    webView().scripts.clear();
  }
  // The overlay covers (0, 70) to (1440, 875) in screen points; page (x, y) is screen
  // (x, 875 - y).
  void pointAt(double pageX, double pageY) { sim.screens.pointer = {pageX, 875 - pageY}; }
  void tick() { sim.advance(1.0 / 30.0); }
  std::vector<std::string> logged() {
    std::vector<std::string> result;
    for (const auto& line : lines()) result.push_back(line.substr(line.find("] ") + 2));
    return result;
  }
};

TEST_F(PanelTest, OpeningAndClosingSendHooksOnceAndRunTheCursorTimerOnlyWhileOpen) {
  app->panel().setPanel(true);
  app->panel().setPanel(true);
  EXPECT_THAT(scripts(), ElementsAre("window.__gunPanel && window.__gunPanel(true)"));
  ASSERT_TRUE(app->panel().cursorTimer());
  auto timer = std::static_pointer_cast<sim::SimTimer>(app->panel().cursorTimer());
  EXPECT_DOUBLE_EQ(timer->interval, 1.0 / 30.0);
  EXPECT_TRUE(timer->repeats);
  EXPECT_TRUE(statusItem().menu.items.at(2).checked);  // "무기고"

  app->panel().setPanel(false);
  app->panel().setPanel(false);
  EXPECT_THAT(scripts(), ElementsAre("window.__gunPanel && window.__gunPanel(true)",
                                     "window.__gunPanel && window.__gunPanel(false)"));
  EXPECT_TRUE(timer->stopped);
  EXPECT_FALSE(app->panel().cursorTimer());
}

TEST_F(PanelTest, MouseIsCapturedOnlyInsideTheHalfOpenRectangle) {
  webView().post(
      {{"type", "panelRect"}, {"rect", {{"x", 100}, {"y", 50}, {"w", 200}, {"h", 100}}}});
  app->panel().setPanel(true);
  struct Step {
    double x, y;
    bool passing;
  };
  const std::vector<Step> steps = {
      {99, 50, true},        {100, 50, false},   // the top-left corner is inside
      {299.9, 149.9, false}, {300, 100, true},   // the right edge is outside
      {150, 150, true},      {150, 149, false},  // the bottom edge is outside
  };
  for (const auto& step : steps) {
    pointAt(step.x, step.y);
    tick();
    EXPECT_EQ(app->panel().passingThrough(), step.passing) << step.x << "," << step.y;
    EXPECT_EQ(window().ignoresMouseEvents, step.passing);
  }
  app->panel().setPanel(false);  // closing while inside restores pass-through at once
  EXPECT_TRUE(window().ignoresMouseEvents);
  EXPECT_FALSE(app->panel().panelRect());
  EXPECT_THAT(logged(), ElementsAre("pass false\n", "pass true\n", "pass false\n", "pass true\n"));
}

TEST_F(PanelTest, TheWindowCapturesOverTheOpenPanelsRectangleOnly) {
  // Reported before the panel opens: nothing captured yet.
  webView().post(
      {{"type", "panelRect"}, {"rect", {{"x", 100}, {"y", 50}, {"w", 200}, {"h", 100}}}});
  EXPECT_FALSE(window().captureRect);
  app->panel().setPanel(true);
  EXPECT_EQ(window().captureRect, (platform::Rect{100, 50, 200, 100}));
  webView().post({{"type", "panelRect"}, {"rect", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 20}}}});
  EXPECT_EQ(window().captureRect, (platform::Rect{0, 0, 10, 20}));
  webView().post({{"type", "panelRect"}});
  EXPECT_FALSE(window().captureRect);
  webView().post({{"type", "panelRect"}, {"rect", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 20}}}});
  app->panel().setPanel(false);
  EXPECT_FALSE(window().captureRect);
}

TEST_F(PanelTest, WithoutARectangleOrWithAnEmptyOneEverythingPasses) {
  app->panel().setPanel(true);
  pointAt(10, 10);
  tick();
  EXPECT_TRUE(app->panel().passingThrough());
  webView().post({{"type", "panelRect"}, {"rect", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 500}}}});
  tick();
  EXPECT_TRUE(app->panel().passingThrough());
  EXPECT_TRUE(lines().empty());
}

TEST_F(PanelTest, KeyboardGrabPausesTheTapAndGivesTheKeyboardBack) {
  const platform::RunningApp editor{777, "mousepad", 1};
  sim.workspace.frontmost = editor;
  webView().post({{"type", "hotkeys"}, {"list", {{{"id", 0}, {"key", 9}}}}});
  webView().post({{"type", "grabKeyboard"}});
  webView().post({{"type", "grabKeyboard"}});
  EXPECT_EQ(app->panel().previousApp(), editor);
  EXPECT_TRUE(window().isKey);
  EXPECT_EQ(window().keyCount, 1);
  // Paused: the bound key passes.
  EXPECT_FALSE(sim.keyTapService.deliver({platform::KeyEvent::Type::keyDown, 9, 0, false, 0}));

  // Grabbing again while this application is frontmost keeps the earlier application.
  sim.workspace.frontmost = platform::RunningApp{sim.workspace.pid, "vantrel", 2};
  app->panel().releaseKeyboard();
  app->panel().grabKeyboard();
  EXPECT_FALSE(app->panel().previousApp());  // released before, so nothing earlier to keep

  app->panel().releaseKeyboard();
  app->panel().releaseKeyboard();
  EXPECT_THAT(sim.workspace.activations,
              ElementsAre("activateSelf", "deactivateSelf", "activate 777", "activateSelf",
                          "deactivateSelf"));
  EXPECT_TRUE(sim.keyTapService.deliver({platform::KeyEvent::Type::keyDown, 9, 0, false, 0}));
}

TEST_F(PanelTest, ClosingThePanelReleasesTheKeyboard) {
  sim.workspace.frontmost = platform::RunningApp{555, "editor", 1};
  app->panel().setPanel(true);
  app->panel().grabKeyboard();
  webView().post({{"type", "closePanel"}});
  EXPECT_FALSE(app->panel().holdingKeyboard());
  EXPECT_THAT(sim.workspace.activations,
              ElementsAre("activateSelf", "deactivateSelf", "activate 555"));
}

TEST_F(PanelTest, HidingClosesThePanelFirstAndOpeningShowsTheDisplay) {
  app->panel().setPanel(true);
  webView().scripts.clear();
  app->panel().toggleHidden();
  app->panel().setPanel(true);
  EXPECT_THAT(scripts(), ElementsAre("window.__gunPanel && window.__gunPanel(false)",
                                     "window.__gunHidden && window.__gunHidden(true)",
                                     "window.__gunHidden && window.__gunHidden(false)",
                                     "window.__gunPanel && window.__gunPanel(true)"));
  EXPECT_FALSE(app->panel().hudHidden());
}

TEST_F(PanelTest, ALaterStartOfTheApplicationOpensThePanelAndNeverClosesIt) {
  EXPECT_TRUE(sim.singleInstance.activate());
  EXPECT_TRUE(sim.singleInstance.activate());
  EXPECT_TRUE(app->panel().panelOpen());
  EXPECT_THAT(scripts(), ElementsAre("window.__gunPanel && window.__gunPanel(true)"));

  // With the display hidden it is shown again, as the menu's "무기고" does.
  app->panel().setPanel(false);
  app->panel().toggleHidden();
  webView().scripts.clear();
  EXPECT_TRUE(sim.singleInstance.activate());
  EXPECT_TRUE(app->panel().panelOpen());
  EXPECT_FALSE(app->panel().hudHidden());
  EXPECT_THAT(scripts(), ElementsAre("window.__gunHidden && window.__gunHidden(false)",
                                     "window.__gunPanel && window.__gunPanel(true)"));
}

TEST_F(AppTest, MenuOfAFreshTrustedLaunch) {
  launch();
  EXPECT_THAT(statusItem().titles(),
              ElementsAre("권총 · 현장 탄창 0/0", "-", "무기고", "HUD 숨기기", "-",
                          "로그인할 때 켜기", "Vantrel 제거…", "-", "버전 1.2.0", "종료"));
  const auto& items = statusItem().menu.items;
  EXPECT_FALSE(items[0].enabled);
  EXPECT_FALSE(items[8].enabled);
  EXPECT_EQ(items[9].keyEquivalent, "q");
  EXPECT_TRUE(statusItem().choose("종료"));
  EXPECT_TRUE(sim.workspace.terminated);
}

TEST_F(AppTest, MenuShowsEveryOptionalItemInItsPlace) {
  sim.accessibility.trusted = false;
  sim.bundle.version.reset();
  sim.loginItem.current = platform::LoginItem::Status::enabled;
  launch();
  app->updater().state().version = "v1.3.0";
  app->menu().setKeyTexts(" ", "⌃⌥A");  // blanks are not empty
  app->panel().toggleHidden();
  app->menu().invalidate();
  EXPECT_THAT(
      statusItem().titles(),
      ElementsAre("권총 · 현장 탄창 0/0", "-", "⚠️ 권한 설정 열기 (손쉬운 사용)",
                  "-", "새 버전 v1.3.0 설치", "-", "무기고  ⌃⌥A", "HUD 숨기기", "-", " ", "-",
                  "로그인할 때 켜기", "Vantrel 제거…", "-", "버전 0.0.0", "종료"));
  const auto& items = statusItem().menu.items;
  EXPECT_TRUE(items[4].enabled);
  EXPECT_TRUE(items[7].checked);
  EXPECT_FALSE(items[9].enabled);
  EXPECT_TRUE(items[11].checked);

  app->updater().state().updating = true;
  app->updater().state().note = "내려받는 중…";
  app->menu().invalidate();
  EXPECT_EQ(statusItem().menu.items[4].title, "내려받는 중…");
  EXPECT_FALSE(statusItem().menu.items[4].enabled);
  EXPECT_FALSE(statusItem().menu.items[4].action);
}

TEST(StatusMenuTest, RebuildsFromTheModelItPullsAtEachInvalidate) {
  sim::SimPlatform sim;
  StatusMenu::Model model;
  model.version = "1.0.0";
  int quits = 0;
  StatusMenu::Actions actions;
  actions.quit = [&] { ++quits; };
  auto menu = std::make_shared<StatusMenu>(
      sim.statusBar, sim.bundle, [&] { return model; }, actions);
  menu->create();
  auto& item = *sim.statusBar.items.at(0);
  EXPECT_EQ(item.titles().size(), 10u);
  model.trusted = false;
  model.hudHidden = true;
  menu->invalidate();
  EXPECT_EQ(item.titles().at(2), "⚠️ 권한 설정 열기 (손쉬운 사용)");
  EXPECT_TRUE(item.menu.items.at(5).checked);
  EXPECT_EQ(item.titles().back(), "종료");
  item.menu.items.back().action();
  EXPECT_EQ(quits, 1);
  // An action the owner did not give is a no-op.
  item.menu.items.at(4).action();
}

TEST_F(AppTest, MenuActionsReachTheirMethods) {
  launch();
  EXPECT_TRUE(statusItem().choose("무기고"));
  EXPECT_TRUE(app->panel().panelOpen());
  EXPECT_TRUE(statusItem().choose("HUD 숨기기"));
  EXPECT_TRUE(app->panel().hudHidden());
  EXPECT_FALSE(app->panel().panelOpen());
}

class TrustTest : public AppTest {
 protected:
  std::vector<std::string> trustScripts() {
    std::vector<std::string> result;
    for (const auto& s : scripts()) {
      if (s.find("__gunTrustedNow") != std::string::npos) result.push_back(s);
    }
    return result;
  }
};

TEST_F(TrustTest, PermissionTransitionsStartAndStopTheTapTellThePageAndRebuildTheMenu) {
  sim.accessibility.trusted = false;
  sim.keyTapService.refuse = true;
  launch();
  EXPECT_EQ(sim.accessibility.prompts, 1);
  const auto menus = statusItem().menuCount;

  sim.advance(1.5);  // unchanged: nothing at all
  EXPECT_EQ(statusItem().menuCount, menus);
  EXPECT_TRUE(trustScripts().empty());

  sim.accessibility.trusted = true;
  sim.keyTapService.refuse = false;
  sim.advance(1.5);
  EXPECT_TRUE(sim.keyTapService.running);
  EXPECT_THAT(
      statusItem().titles(),
      ::testing::Not(::testing::Contains("⚠️ 권한 설정 열기 (손쉬운 사용)")));

  sim.accessibility.trusted = false;
  sim.advance(1.5);
  EXPECT_FALSE(sim.keyTapService.running);
  EXPECT_THAT(statusItem().titles(),
              ::testing::Contains("⚠️ 권한 설정 열기 (손쉬운 사용)"));
  EXPECT_THAT(
      trustScripts(),
      ElementsAre(
          "window.__gunTrustedNow = true; window.__gunTrusted && window.__gunTrusted(true)",
          "window.__gunTrustedNow = false; window.__gunTrusted && window.__gunTrusted(false)"));
  std::vector<std::string> trustLines;
  for (const auto& line : lines()) {
    if (line.find("손쉬운 사용") != std::string::npos)
      trustLines.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_THAT(trustLines, ElementsAre("손쉬운 사용 true\n", "손쉬운 사용 false\n"));
}

TEST_F(TrustTest, DryRunWithoutPermissionShowsTheWarningButNoPrompt) {
  sim.accessibility.trusted = false;
  settings::dryRun = true;
  launch();
  EXPECT_EQ(sim.accessibility.prompts, 0);
  EXPECT_THAT(statusItem().titles(),
              ::testing::Contains("⚠️ 권한 설정 열기 (손쉬운 사용)"));
}

TEST_F(TrustTest, OpeningTheSettingsPromptsAndOpensTheAddressWhereThereIsOne) {
  sim.accessibility.trusted = false;
  launch();
  EXPECT_TRUE(statusItem().choose("⚠️ 권한 설정 열기 (손쉬운 사용)"));
  EXPECT_EQ(sim.accessibility.prompts, 2);
  EXPECT_THAT(
      sim.workspace.opened,
      ElementsAre("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
  sim.accessibility.settingsURL.reset();
  app->trust().openTrustSettings();
  EXPECT_EQ(sim.workspace.opened.size(), 1u);
}

}  // namespace
}  // namespace vantrel
