#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "menu/debug_triggers.h"
#include "test_support.h"

namespace vantrel {
namespace {

using platform::kFlagCommand;
using platform::kFlagShift;
using sim::PostedKey;
using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class TriggerTest : public AppTest {
 protected:
  void SetUp() override {
    ::unsetenv("VANTREL_EVAL");
    launch();  // registers the triggers, since the fixture debugs
    // Posted keys reach the tap as the system would deliver them.
    sim.keyPoster.tap = &sim.keyTapService;
    lines().clear();
    webView().scripts.clear();
  }
  void TearDown() override { ::unsetenv("VANTREL_EVAL"); }
  // Plays another process posting `name`, then lets the main queue run.
  bool post(const std::string& name) {
    bool heard = sim.notifications.post(name);
    sim.mainQueue.pump();
    return heard;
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
};

TEST_F(AppTest, NothingListensWithDebuggingOff) {
  settings::debugging = false;
  launch();
  app->debugTriggers().registerDebugTriggers();
  EXPECT_THAT(sim.notifications.names, IsEmpty());
  EXPECT_FALSE(sim.notifications.post("vantrel.0"));
}

TEST_F(TriggerTest, RegistersEveryNameInOrder) {
  std::vector<std::string> expected;
  for (int id : {0, 1, 2, 3, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
    expected.push_back("vantrel." + std::to_string(id));
    expected.push_back("vantrel.press." + std::to_string(id));
  }
  expected.insert(expected.end(),
                  {"vantrel.eval", "vantrel.cmd.down", "vantrel.cmd.up", "vantrel.stall"});
  EXPECT_THAT(sim.notifications.names, ElementsAreArray(expected));
}

TEST_F(TriggerTest, HotkeyTriggersActWithoutTheTap) {
  app->hotkeys().keyTap()->stop();
  EXPECT_TRUE(post("vantrel.3"));
  EXPECT_TRUE(app->panel().panelOpen());
  EXPECT_TRUE(post("vantrel.0"));
  EXPECT_TRUE(post("vantrel.19"));
  for (const char* unheard : {"vantrel.4", "vantrel.10", "vantrel.20", "vantrel.press.5"}) {
    EXPECT_FALSE(post(unheard)) << unheard;
  }
  EXPECT_THAT(scripts(), ElementsAre("window.__gunPanel && window.__gunPanel(true)",
                                     "window.__gunTrigger && window.__gunTrigger()",
                                     "window.__gunSnipe && window.__gunSnipe(9)"));
}

TEST_F(TriggerTest, KeyReplayPostsTheFirstBindingUnmarkedThroughTheTap) {
  const uint64_t chord = kFlagCommand | kFlagShift;
  app->hotkeys().keyTap()->set(
      {{0, 5, chord}, {0, 6, 0}, {12, -1, 0}, {13, 65536, 0}, {14, 65535, 0}});
  struct Case {
    std::string name;
    std::vector<PostedKey> posted;
  };
  const std::vector<Case> cases = {
      {"vantrel.press.0", {{5, true, chord, 0, u""}, {5, false, chord, 0, u""}}},
      {"vantrel.press.1", {}},   // no binding
      {"vantrel.press.12", {}},  // no 16-bit key code
      {"vantrel.press.13", {}},
      {"vantrel.press.14", {{65535, true, 0, 0, u""}, {65535, false, 0, 0, u""}}},
  };
  for (const auto& c : cases) {
    sim.keyPoster.posted.clear();
    EXPECT_TRUE(post(c.name));
    EXPECT_THAT(sim.keyPoster.posted, ElementsAreArray(c.posted)) << c.name;
  }
  // The tap took the replayed keys for the user's own and reported their bindings.
  EXPECT_THAT(scripts(), ElementsAre("window.__gunTrigger && window.__gunTrigger()",
                                     "window.__gunSnipe && window.__gunSnipe(4)"));
}

TEST_F(TriggerTest, CommandTriggersPostMarkedKeysAndLogWhatTheSystemSees) {
  post("vantrel.cmd.down");
  post("vantrel.cmd.up");
  EXPECT_THAT(sim.keyPoster.posted,
              ElementsAre(PostedKey{55, true, kFlagCommand, KeyTap::mark, u""},
                          PostedKey{55, false, 0, KeyTap::mark, u""}));
  // An event that cannot be made is not posted; the line is written all the same.
  sim.keyPoster.fail = true;
  post("vantrel.cmd.down");
  EXPECT_THAT(logged(), ElementsAre("⌘ down → true", "⌘ up → false", "⌘ down → false"));
  EXPECT_THAT(scripts(), IsEmpty());
}

TEST_F(TriggerTest, StallBlocksTheMainThreadForASecondBetweenItsTwoLines) {
  std::vector<std::string> duringSleep;
  sim.clock.onSleep = [&] { duringSleep = logged(); };
  sim.clock.sleeps.clear();
  EXPECT_TRUE(post("vantrel.stall"));
  EXPECT_THAT(sim.clock.sleeps, ElementsAre(1'000'000u));
  EXPECT_THAT(duringSleep, ElementsAre("stall 1s"));
  EXPECT_THAT(logged(), ElementsAre("stall 1s", "stall done"));
  EXPECT_THAT(scripts(), IsEmpty());
  EXPECT_THAT(sim.keyPoster.posted, IsEmpty());
}

TEST_F(TriggerTest, EvalRunsTheFileNamedWhenTheNotificationArrives) {
  const std::string path = ::testing::TempDir() + "vantrel_eval_script.js";
  struct Case {
    std::optional<std::string> file;  // none: no file at the path
    bool named;                       // VANTREL_EVAL is set
    platform::EvalResult result;
    std::vector<std::string> logged;
    bool directory = false;  // VANTREL_EVAL names a directory instead
  };
  const std::vector<Case> cases = {
      {"1 + 1", true, {"2", std::nullopt}, {"eval → 2 "}},
      {"1 +",
       true,
       {std::nullopt, "SyntaxError: Unexpected end of script"},
       {"eval → - SyntaxError: Unexpected end of script"}},
      {"'한글 \xEF\xBF\xBD'",
       true,
       {"한글 \xEF\xBF\xBD", std::nullopt},
       {"eval → 한글 \xEF\xBF\xBD "}},
      {"'\xC3\x28'", true, {}, {}},  // not UTF-8
      {std::nullopt, true, {}, {}},
      {"1 + 1", false, {}, {}},
      {std::nullopt, true, {}, {}, true},
  };
  for (const auto& c : cases) {
    std::remove(path.c_str());
    if (c.file) std::ofstream(path, std::ios::binary) << *c.file;
    if (c.named) {
      ::setenv("VANTREL_EVAL", c.directory ? ::testing::TempDir().c_str() : path.c_str(), 1);
    } else {
      ::unsetenv("VANTREL_EVAL");
    }
    webView().nextResult = c.result;
    webView().scripts.clear();
    lines().clear();

    EXPECT_TRUE(post("vantrel.eval"));

    const bool evaluated = !c.logged.empty();
    EXPECT_THAT(scripts(), ElementsAreArray(evaluated ? std::vector<std::string>{*c.file}
                                                      : std::vector<std::string>{}));
    EXPECT_THAT(logged(), ElementsAreArray(c.logged));
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vantrel
