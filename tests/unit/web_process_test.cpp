// The page's process ending: keys freed at once, the page loaded again with fresh state, and
// given up after too many ends in a short time.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/shot_marker.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "menu/status_menu.h"
#include "test_support.h"

namespace vantrel {
namespace {

using nlohmann::json;
using platform::KeyEvent;
using platform::kFlagShift;
using platform::WebProcessEnd;
using testing::AppTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kPage = "vantrel://app/renderer/index.html";
const char* const kRetry = "⚠️ 페이지가 거듭 멈춤 — 다시 열기";

class WebProcessTest : public AppTest {
 protected:
  void SetUp() override {
    launch();
    ASSERT_TRUE(app->hotkeys().keyTap() && app->hotkeys().keyTap()->running());
    bind();
  }

  // The page as it starts: binds Shift+A and names its keys.
  void bind() {
    webView().post({{"type", "hotkeys"},
                    {"list", json::parse(R"([{"id":1,"key":0,"shift":true}])")},
                    {"hint", "⇧A 다음 총"},
                    {"panelLabel", "⇧P"}});
  }

  bool shiftASwallowed() {
    KeyEvent press;
    press.keyCode = 0;
    press.flags = kFlagShift;
    return sim.keyTapService.deliver(press);
  }

  // Ends the page's process and returns what went to standard error.
  std::string end(WebProcessEnd reason = WebProcessEnd::crashed) {
    ::testing::internal::CaptureStderr();
    webView().endProcess(reason);
    return ::testing::internal::GetCapturedStderr();
  }

  size_t loads() { return webView().loaded.size(); }
  std::vector<std::string> menu() { return statusItem().titles(); }
};

TEST_F(WebProcessTest, FreesTheBoundKeysAtOnceAndLoadsThePageAgain) {
  ASSERT_TRUE(shiftASwallowed());
  ASSERT_THAT(menu(), Contains("⇧A 다음 총"));
  // The page saved state after launch; the page loaded again must get it, not the launch's.
  webView().post({{"type", "state"}, {"json", R"({"runs":7})"}});
  const size_t before = loads();

  const std::string err = end();

  // No main-queue turn needed: the very next key press passes.
  EXPECT_FALSE(shiftASwallowed());
  EXPECT_TRUE(sim.keyTapService.interest.empty());
  EXPECT_EQ(err,
            "vantrel: 페이지 프로세스가 끝났다 (비정상 종료) — 단축키를 풀고 페이지를 다시 연다\n");
  EXPECT_THAT(menu(), Not(Contains("⇧A 다음 총")));
  EXPECT_THAT(menu(), Contains("무기고"));
  ASSERT_EQ(loads(), before + 1);
  EXPECT_EQ(webView().loaded.back(), kPage);
  EXPECT_THAT(webView().config.userScript,
              HasSubstr(R"(getState: () => Promise.resolve({"runs":7}))"));

  // The new page binds its hotkeys as it starts.
  bind();
  EXPECT_TRUE(shiftASwallowed());
  EXPECT_THAT(menu(), Contains("⇧A 다음 총"));
}

TEST_F(WebProcessTest, LetsGoOfThePanelTheKeyboardAndTheHiddenDisplay) {
  sim.workspace.frontmost = platform::RunningApp{77, "editor", 5};
  app->panel().setPanel(true);
  webView().post({{"type", "panelRect"}, {"rect", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}});
  webView().post({{"type", "grabKeyboard"}});
  ASSERT_TRUE(app->panel().holdingKeyboard());

  end();

  EXPECT_FALSE(app->panel().panelOpen());
  EXPECT_FALSE(app->panel().holdingKeyboard());
  EXPECT_TRUE(app->panel().passingThrough());
  EXPECT_EQ(sim.workspace.activations.back(), "activate 77");
  // Unpaused, and nothing bound until the new page says so.
  EXPECT_FALSE(shiftASwallowed());
  bind();
  EXPECT_TRUE(shiftASwallowed());

  // The keyboard held without the panel, with the display hidden.
  app->panel().toggleHidden();
  webView().post({{"type", "grabKeyboard"}});
  ASSERT_TRUE(app->panel().holdingKeyboard() && app->panel().hudHidden());
  end();
  EXPECT_FALSE(app->panel().holdingKeyboard());
  EXPECT_FALSE(app->panel().hudHidden());
  EXPECT_EQ(sim.workspace.activations.back(), "activate 77");
}

TEST_F(WebProcessTest, GivesUpAfterThreeEndsWithinAMinuteAndRetriesFromTheMenu) {
  const size_t before = loads();
  end();
  sim.advance(30);
  bind();
  end(WebProcessEnd::exceededMemory);
  sim.advance(29.5);  // 59.5 s after the first end
  bind();
  const std::string err = end(WebProcessEnd::terminated);

  EXPECT_EQ(loads(), before + 2);
  EXPECT_EQ(err,
            "vantrel: 페이지 프로세스가 끝났다 (강제 종료) — 60초 안에 3번째라 다시 열지 않는다; "
            "메뉴에서 다시 열 수 있다\n");
  EXPECT_FALSE(shiftASwallowed());
  EXPECT_EQ(menu().at(2), kRetry);

  // Long after, the menu item is still there and nothing reloads by itself.
  sim.advance(600);
  EXPECT_EQ(loads(), before + 2);
  ASSERT_TRUE(statusItem().choose(kRetry));
  EXPECT_EQ(loads(), before + 3);
  EXPECT_THAT(menu(), Not(Contains(kRetry)));

  // Counting starts afresh after the retry.
  end();
  end();
  EXPECT_EQ(loads(), before + 5);
  EXPECT_THAT(menu(), Not(Contains(kRetry)));
}

TEST_F(WebProcessTest, EndsOlderThanAMinuteNoLongerCount) {
  const size_t before = loads();
  end();
  sim.advance(30);
  end();
  sim.advance(30);  // the first end is now a minute old
  end();
  sim.advance(31);  // and the second
  end();
  EXPECT_EQ(loads(), before + 4);
  EXPECT_THAT(menu(), Not(Contains(kRetry)));
  EXPECT_FALSE(app->bridge().pageAbandoned());
}

}  // namespace
}  // namespace vantrel
