// Saving and reading back the page state: lone surrogates in the page's JSON, stored values the
// shell cannot read, failed saves, and writes off the main thread.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/shot_marker.h"
#include "host/page_bridge.h"
#include "menu/housekeeping.h"
#include "platform/json_text.h"
#include "platform/sim/threaded.h"
#include "test_support.h"

namespace vantrel {
namespace {

using nlohmann::json;
using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kSaveFailed = "⚠️ 설정 저장 실패 — 다시 시도합니다";

TEST(LoneSurrogates, EscapesWithoutTheirPartnerBecomeTheReplacementCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\ud800b")", R"("a\uFFFDb")"},
      {R"("x\udc00")", R"("x\uFFFD")"},                                      // lone low, at the end
      {R"("\uD83D\uDE00 \ud83d\ude00")", R"("\uD83D\uDE00 \ud83d\ude00")"},  // pairs stay
      {R"("\udbff\udfff")", R"("\udbff\udfff")"},
      {R"("\ud800\ud800\udc00")", R"("\uFFFD\ud800\udc00")"},  // high, then a pair
      {R"("\ude00\ud83d")", R"("\uFFFD\uFFFD")"},              // low before high: no pair
      {R"(["\ud83d","\ude00"])", R"(["\uFFFD","\uFFFD"])"},    // a pair split across strings
      {R"("\\ud800")", R"("\\ud800")"},                        // an escaped backslash, then text
      {R"("\\\ud800")", R"("\\\uFFFD")"},
      {R"("\\\\ud800")", R"("\\\\ud800")"},
      {R"("\ud800\\udc00")", R"("\uFFFD\\udc00")"},
      {R"("\u00e9\n\"\/\u2028")", R"("\u00e9\n\"\/\u2028")"},
      {R"("\ud8)", R"("\ud8)"},  // cut short: left for the parser to refuse
      {R"("\ud800)", R"("\uFFFD)"},
      {"\\", "\\"},
      {"", ""},
  };
  for (const auto& [text, repaired] : cases) {
    std::string copy = text;
    platform::replaceLoneSurrogateEscapes(copy);
    EXPECT_EQ(copy, repaired) << text;
  }
  EXPECT_EQ(platform::parseScriptJson(R"({"s":"a\ud800b","t":"\ud83d\ude00","n":[1,null]})"),
            (json{{"s", "a\uFFFDb"}, {"t", "😀"}, {"n", {1, nullptr}}}));
  EXPECT_TRUE(platform::parseScriptJson(R"({"s":"\ud8"})").is_discarded());
}

TEST_F(AppTest, StoredStateWithLoneSurrogatesReachesThePageAndIsNotKeptAside) {
  sim.defaults.values["state"] = R"({"name":"a\ud800","kept":"\ud83d\ude00","n":3})";
  make();
  EXPECT_EQ(json::parse(app->bridge().savedStateLiteral()),
            (json{{"name", "a\uFFFD"}, {"kept", "😀"}, {"n", 3}}));
  launch();
  webView().post({{"type", "state"}, {"json", "{\"n\":4}"}});
  sim.settle();
  EXPECT_EQ(sim.defaults.values.count("state.unreadable-1"), 0u);
  EXPECT_EQ(sim.defaults.values["state"], "{\"n\":4}");
}

TEST_F(AppTest, StoredStateThatIsNotTextIsKeptAsideBeforeTheFirstSave) {
  for (const json& stored : {json(42), json{{"n", 5}}}) {
    sim::SimPlatform fresh;
    fresh.defaults.otherValues["state"] = stored;
    fresh.defaults.values["other"] = "kept";
    auto a = std::make_shared<App>(fresh.platform());
    EXPECT_EQ(a->bridge().savedStateLiteral(), "null");
    ::testing::internal::CaptureStderr();
    a->bridge().userContentControllerDidReceive({{"type", "state"}, {"json", "{\"v\":1}"}});
    fresh.settle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fresh.defaults.values["state.unreadable-1"], stored.dump());
    EXPECT_EQ(fresh.defaults.values["state"], "{\"v\":1}");
    EXPECT_EQ(fresh.defaults.values["other"], "kept");
    EXPECT_EQ(said,
              "vantrel: the saved page state could not be read; it was kept in "
              "state.unreadable-1\n");
  }
}

TEST_F(AppTest, NothingIsSavedUntilTheUnreadableStateIsKeptAside) {
  sim.defaults.values["state"] = "{broken";
  sim.defaults.keepAsideFails = true;
  launch();
  ::testing::internal::CaptureStderr();
  webView().post({{"type", "state"}, {"json", "{\"v\":1}"}});
  sim.settle();
  webView().post({{"type", "state"}, {"json", "{\"v\":2}"}});
  sim.settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantrel: the saved page state could not be read or kept aside; nothing is saved "
            "until it is, trying again at the next change\n");
  EXPECT_EQ(sim.defaults.values["state"], "{broken");
  EXPECT_TRUE(sim.defaults.writes.empty());
  EXPECT_EQ(statusItem().titles().at(1), kSaveFailed);

  // Once it can be kept aside, the next change is saved.
  sim.defaults.keepAsideFails = false;
  webView().post({{"type", "state"}, {"json", "{\"v\":3}"}});
  sim.settle();
  EXPECT_EQ(sim.defaults.values["state.unreadable-1"], "{broken");
  EXPECT_EQ(sim.defaults.values["state"], "{\"v\":3}");
  EXPECT_EQ(statusItem().titles().at(1), "-");
}

TEST_F(AppTest, AFailedSaveIsToldOnceAndRetriedAtTheNextChange) {
  launch();
  const auto menu = statusItem().titles();
  sim.defaults.writeFailure = "cannot replace defaults.json: No space left on device";
  ::testing::internal::CaptureStderr();
  for (const char* text : {"{\"v\":1}", "{\"v\":2}"}) {
    webView().post({{"type", "state"}, {"json", text}});
    sim.settle();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantrel: the page state could not be saved (cannot replace defaults.json: No space "
            "left on device); trying again at the next change\n");
  EXPECT_THAT(statusItem().titles(),
              ElementsAre(menu[0], kSaveFailed, "-", "무기고", "HUD 숨기기", "-",
                          "로그인할 때 켜기", "Vantrel 제거…", "-", "버전 1.2.0", "종료"));

  sim.defaults.writeFailure.reset();
  webView().post({{"type", "state"}, {"json", "{\"v\":3}"}});
  sim.settle();
  EXPECT_THAT(sim.defaults.writes, ElementsAre("state={\"v\":3}"));
  EXPECT_EQ(statusItem().titles(), menu);

  // Failing again later is told again.
  sim.defaults.writeFailure = "cannot create a file in /ro: Read-only file system";
  ::testing::internal::CaptureStderr();
  webView().post({{"type", "state"}, {"json", "{\"v\":4}"}});
  sim.settle();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Read-only file system"));
  EXPECT_EQ(statusItem().titles().at(1), kSaveFailed);
}

TEST_F(AppTest, SavesRunOffTheMainThreadNewestFirstAndQuittingWritesTheRest) {
  launch();
  for (int v = 1; v <= 3; ++v) {
    webView().post({{"type", "state"}, {"json", "{\"v\":" + std::to_string(v) + "}"}});
  }
  sim.mainQueue.pump();
  EXPECT_TRUE(sim.defaults.writes.empty());
  auto* queue = sim.queue("vantrel.state");
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->runAll(), 1);  // one write for the three
  EXPECT_THAT(sim.defaults.writes, ElementsAre("state={\"v\":3}"));

  // A write that failed is tried again when the shell quits, as is a save still waiting.
  sim.defaults.writeFailure = "disk full";
  webView().post({{"type", "state"}, {"json", "{\"v\":4}"}});
  sim.settle();
  sim.defaults.writeFailure.reset();
  webView().post({{"type", "state"}, {"json", "{\"v\":5}"}});
  EXPECT_TRUE(statusItem().choose("종료"));
  EXPECT_TRUE(sim.workspace.terminated);
  EXPECT_THAT(sim.defaults.writes, ElementsAre("state={\"v\":3}", "state={\"v\":5}"));
  sim.settle();  // the queued write finds nothing newer left
  EXPECT_EQ(sim.defaults.writes.size(), 2u);
  EXPECT_EQ(sim.defaults.values["state"], "{\"v\":5}");
}

TEST_F(AppTest, AQuitSignalWritesTheSaveStillWaitingBeforeTheProcessEnds) {
  launch();
  webView().post({{"type", "state"}, {"json", "{\"v\":1}"}});
  sim.mainQueue.pump();
  EXPECT_TRUE(sim.defaults.writes.empty());
  sim.workspace.requestQuit();
  EXPECT_THAT(sim.defaults.writes, ElementsAre("state={\"v\":1}"));
  EXPECT_TRUE(sim.workspace.terminated);
}

// Quitting right after the first write, before the main loop has run its report, still says where
// the unreadable state was kept.
TEST_F(AppTest, QuittingBeforeTheFirstWriteIsReportedStillSaysWhereTheStateWasKept) {
  sim.defaults.values["state"] = "{broken";
  launch();
  ::testing::internal::CaptureStderr();
  webView().post({{"type", "state"}, {"json", "{\"v\":1}"}});
  sim.mainQueue.pump();
  ASSERT_EQ(sim.queue("vantrel.state")->runAll(), 1);
  // The process ends with the loop: what is still posted to it never runs.
  sim.workspace.requestQuit();
  EXPECT_TRUE(sim.workspace.terminated);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantrel: the saved page state could not be read; it was kept in "
            "state.unreadable-1\n");
  ::testing::internal::CaptureStderr();
  sim.settle();  // the report posted earlier finds nothing left to say
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AppTest, UninstallDropsSavesStillWaiting) {
  launch();
  webView().post({{"type", "state"}, {"json", "{\"v\":1}"}});
  sim.alerts.answer = 0;
  app->housekeeping().uninstall();
  webView().post({{"type", "state"}, {"json", "{\"v\":2}"}});
  sim.settle();
  EXPECT_TRUE(sim.defaults.values.empty());
  EXPECT_TRUE(sim.defaults.writes.empty());
}

// On real threads, for the thread sanitizer: the writer never lands an older state after a newer
// one, and what the main thread flushes last is what stays.
TEST(StateSaverThreads, WritesKeepTheirOrderWhileTheMainThreadSaves) {
  sim::SimPlatform sim;
  sim::ThreadedMainQueue mainQueue;
  std::vector<bool> outcomes;
  StateSaver saver(sim.defaults, mainQueue, sim::ThreadedSerialQueue::make("vantrel.state"),
                   "state", [&](const SaveOutcome& outcome) {
                     outcomes.push_back(!outcome.error && !outcome.keepAsideFailed);
                   });
  constexpr int kSaves = 2000;
  for (int v = 1; v <= kSaves; ++v) {
    saver.save(std::to_string(v));
    if (v % 100 == 0) mainQueue.pump();
  }
  saver.flush();
  std::vector<int> written;
  for (const auto& write : sim.defaults.writes) written.push_back(std::stoi(write.substr(6)));
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
  EXPECT_EQ(std::adjacent_find(written.begin(), written.end()), written.end());
  EXPECT_EQ(written.back(), kSaves);
  EXPECT_EQ(sim.defaults.values["state"], std::to_string(kSaves));
}

}  // namespace
}  // namespace vantrel
