#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/fire_engine.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "test_support.h"
#include "watchers/clipboard_watcher.h"
#include "watchers/trust_watcher.h"

namespace vantrel {
namespace {

using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagShift;
using sim::PostedKey;
using ::testing::AllOf;
using testing::AppTest;
using ::testing::Contains;
using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::IsEmpty;
using ::testing::Le;

constexpr int64_t mark = KeyTap::mark;

std::vector<PostedKey> pressOf(int64_t key, uint64_t flags) {
  return {{key, true, flags, mark, u""}, {key, false, flags, mark, u""}};
}

std::vector<PostedKey> typed(const std::u16string& text) {
  return {{0, true, 0, mark, text}, {0, false, 0, mark, text}};
}

std::vector<PostedKey> operator+(std::vector<PostedKey> a, const std::vector<PostedKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FireTest : public AppTest {
 protected:
  void SetUp() override {
    launch();
    lines().clear();
    webView().scripts.clear();
    sim.clock.sleeps.clear();
  }

  sim::SimSerialQueue& fireQueue() { return *sim.queue("vantrel.fire"); }

  std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
      auto start = line.find("] ") + 2;
      result.push_back(line.substr(start, line.size() - start - 1));
    }
    return result;
  }

  // Microseconds from `start` (virtual monotonic seconds) to each posted key.
  std::vector<long> postedOffsets(double start) {
    std::vector<long> result;
    for (double at : sim.keyPoster.postedAt) result.push_back(std::lround(at - start * 1e6));
    return result;
  }
};

TEST_F(FireTest, Timelines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string text = "h\u00E9llo \U0001F44D\U0001F3FD";  // 7 characters
  const std::u16string units = u"h\u00E9llo \U0001F44D\U0001F3FD";
  const auto paste = pressOf(9, kFlagCommand);
  const auto tab = pressOf(48, 0);
  const auto enter = pressOf(36, 0);

  struct Case {
    bool typeMode;
    std::optional<std::string> after;
    double lead;
    std::vector<uint32_t> sleeps;
    std::vector<PostedKey> keys;
    std::vector<long> offsets;
    std::string log;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, 0, {20000, 120000}, paste, {20000, 20000}, "붙여넣기 7자 after=-"},
      {false,
       "tab",
       5,
       {20000, 120000, 70000},
       paste + tab,
       {20000, 20000, 210000, 210000},
       "붙여넣기 7자 after=tab"},
      {false,
       "enter",
       250,
       {250000, 120000, 70000},
       paste + enter,
       {250000, 250000, 440000, 440000},
       "붙여넣기 7자 after=enter"},
      {false,
       std::nullopt,
       1000,
       {400000, 120000},
       paste,
       {400000, 400000},
       "붙여넣기 7자 after=-"},
      {false, "Enter", -3, {20000, 120000}, paste, {20000, 20000}, "붙여넣기 7자 after=Enter"},
      {false, std::nullopt, nan, {20000, 120000}, paste, {20000, 20000}, "붙여넣기 7자 after=-"},
      {true, std::nullopt, 0, {0, 4000}, typed(units), {0, 0}, "타자 7자 after=-"},
      {true,
       "enter",
       250,
       {250000, 4000, 4000},
       typed(units) + enter,
       {250000, 250000, 258000, 258000},
       "타자 7자 after=enter"},
      {true,
       "tab",
       1000,
       {400000, 4000, 4000},
       typed(units) + tab,
       {400000, 400000, 408000, 408000},
       "타자 7자 after=tab"},
      {true, "Enter", 5, {5000, 4000}, typed(units), {5000, 5000}, "타자 7자 after=Enter"},
      {true, std::nullopt, nan, {0, 4000}, typed(units), {0, 0}, "타자 7자 after=-"},
  };
  for (const auto& c : cases) {
    const std::string name =
        (c.typeMode ? "type " : "paste ") + c.after.value_or("-") + " " + std::to_string(c.lead);
    sim.clock.sleeps.clear();
    sim.keyPoster.posted.clear();
    sim.keyPoster.postedAt.clear();
    sim.mainQueue.syncHops = 0;
    webView().scripts.clear();
    lines().clear();
    sim.pasteboard.text = "earlier";
    const int64_t count = sim.pasteboard.count;

    app->fireEngine().fire(text, c.after, c.typeMode, c.lead);
    EXPECT_THAT(sim.keyPoster.posted, IsEmpty()) << name;  // nothing before the queue runs
    const double start = sim.clock.mono;
    fireQueue().runAll();

    EXPECT_EQ(sim.clock.sleeps, c.sleeps) << name;
    EXPECT_EQ(sim.keyPoster.posted, c.keys) << name;
    EXPECT_EQ(postedOffsets(start), c.offsets) << name;
    EXPECT_EQ(sim.mainQueue.syncHops, 1) << name;
    EXPECT_EQ(scripts().size(), 1u) << name;  // the landing report
    if (c.typeMode) {
      EXPECT_EQ(sim.pasteboard.text, "earlier") << name;
      EXPECT_EQ(sim.pasteboard.count, count) << name;
    } else {
      EXPECT_EQ(sim.pasteboard.text, text) << name;
      EXPECT_EQ(app->clipboard().ownChange(), sim.pasteboard.count) << name;
    }
    EXPECT_THAT(messages(), Contains("발사 " + c.log)) << name;
  }
}

TEST_F(FireTest, WaitsForShiftControlOptionButNotCommand) {
  struct Case {
    std::string name;
    uint64_t held;
    int releasedAfter;  // polls; -1: never
    int minPolls;
    int maxPolls;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"shift released after three polls", kFlagShift, 3, 3, 3, "발사 붙여넣기 1자 after=-"},
      {"held past the deadline", kFlagShift | kFlagControl, -1, 100, 101,
       "발사 붙여넣기 1자 after=-"},
      {"command not waited for", kFlagCommand, -1, 0, 0, "발사 붙여넣기 1자 after=- (⌘ 눌린 채)"},
  };
  for (const auto& c : cases) {
    sim.clock.sleeps.clear();
    lines().clear();
    sim.keyPoster.flags = c.held;
    int polls = 0;
    sim.clock.onSleep = [&] {
      if (++polls == c.releasedAfter) sim.keyPoster.flags = 0;
    };
    app->fireEngine().fire("x", std::nullopt, false, 0);
    fireQueue().runAll();
    sim.clock.onSleep = nullptr;

    const auto& sleeps = sim.clock.sleeps;
    ASSERT_GE(sleeps.size(), 2u) << c.name;
    std::vector<uint32_t> waits(sleeps.begin(), sleeps.end() - 2);
    EXPECT_THAT(waits, Each(10000u)) << c.name;
    EXPECT_THAT(static_cast<int>(waits.size()), AllOf(Ge(c.minPolls), Le(c.maxPolls))) << c.name;
    EXPECT_THAT(std::vector<uint32_t>(sleeps.end() - 2, sleeps.end()), ElementsAre(20000, 120000))
        << c.name;
    EXPECT_THAT(messages(), ElementsAre("과녁 마우스 0,875", c.log)) << c.name;
  }
  // The posted keys carry exactly their own modifiers, whatever the user holds.
  EXPECT_THAT(sim.keyPoster.posted, Each(::testing::Field(&PostedKey::flags, kFlagCommand)));
}

// The hotkey starts the caret probe on the fire queue while the page decides; the shot the page
// fires right behind it takes that answer, still waits for the modifiers, and still reports the
// landing point before the paste.
TEST_F(FireTest, TheHotkeyStartsTheProbeThatTheShotRightBehindItUses) {
  auto element = std::make_shared<sim::SimAXElement>();
  element->range = std::make_pair(int64_t{3}, int64_t{0});
  element->bounds[{3, 1}] = platform::Rect{30, 100, 7, 18};
  sim.accessibility.focused = element;
  app->hotkeys().setHotkeys(nlohmann::json::parse(R"([{"id":12,"key":18,"ctrl":true}])"));
  platform::KeyEvent press;
  press.keyCode = 18;
  press.flags = kFlagControl;
  ASSERT_TRUE(sim.keyTapService.deliver(press));
  const double pressed = sim.clock.mono;
  sim.mainQueue.pump();
  EXPECT_THAT(scripts(), ElementsAre("window.__gunSnipe && window.__gunSnipe(2)"));
  // The fire queue is idle: the probe itself is the preparation.
  EXPECT_THAT(sim.accessibility.preparedAt, IsEmpty());
  fireQueue().runAll();
  EXPECT_THAT(sim.accessibility.focusRequestedAt, ElementsAre(pressed));

  // The page fires while Control is still down for three polls.
  sim.clock.mono += 0.005;
  sim.keyPoster.flags = kFlagControl;
  int polls = 0;
  sim.clock.onSleep = [&] {
    if (++polls == 3) sim.keyPoster.flags = 0;
  };
  app->fireEngine().fire("x", std::nullopt, false, 0);
  fireQueue().runAll();
  sim.clock.onSleep = nullptr;
  EXPECT_THAT(sim.accessibility.focusRequestedAt, ElementsAre(pressed));
  const double waited = pressed + 0.005 + 0.03;
  EXPECT_NEAR(sim.keyPoster.postedAt.at(0), (waited + 0.02) * 1e6, 1e-3);
  ASSERT_EQ(scripts().size(), 2u);  // the hook, then the landing report at the probed caret
  EXPECT_THAT(messages(), Contains(::testing::StartsWith("과녁 글자 커서 30,")));
}

// The probe run ahead is not used where its answer may be out of date or was nothing.
TEST_F(FireTest, AShotProbesForItselfUnlessItFollowsTheProbeAheadAtOnce) {
  auto element = std::make_shared<sim::SimAXElement>();
  element->range = std::make_pair(int64_t{3}, int64_t{0});
  element->bounds[{3, 1}] = platform::Rect{30, 100, 7, 18};
  struct Case {
    const char* name;
    bool focused;      // the probe ahead finds a caret
    bool passBetween;  // a passed-through paste is queued between the probe and the shot
    double delay;      // seconds from the probe ahead to the shot
    size_t probes;
  };
  const std::vector<Case> cases = {
      {"right behind it", true, false, 0.01, 1},
      {"at the age limit", true, false, 0.25, 1},
      {"too late", true, false, 0.3, 2},
      {"another job in between", true, true, 0.01, 2},
      {"no caret found ahead", false, false, 0.01, 2},
  };
  for (const auto& c : cases) {
    sim.accessibility.focusRequestedAt.clear();
    sim.accessibility.focused = c.focused ? element : nullptr;
    app->fireEngine().probeAhead();
    fireQueue().runAll();
    sim.accessibility.focused = element;
    if (c.passBetween) app->fireEngine().passPaste();
    sim.clock.mono += c.delay;
    app->fireEngine().fire("x", std::nullopt, false, 0);
    fireQueue().runAll();
    EXPECT_EQ(sim.accessibility.focusRequestedAt.size(), c.probes) << c.name;
  }
  // A probe ahead serves one shot only. Queued behind a shot, it has the platform get ready
  // meanwhile.
  sim.accessibility.focusRequestedAt.clear();
  EXPECT_THAT(sim.accessibility.preparedAt, IsEmpty());
  app->fireEngine().fire("w", std::nullopt, false, 0);
  app->fireEngine().probeAhead();
  app->fireEngine().fire("x", std::nullopt, false, 0);
  app->fireEngine().fire("y", std::nullopt, false, 0);
  EXPECT_EQ(sim.accessibility.preparedAt.size(), 1u);
  fireQueue().runAll();
  EXPECT_EQ(sim.accessibility.focusRequestedAt.size(), 3u);
}

// The paste chord is looked up during the pause before it, which still runs from the clipboard
// write: the chord goes out when the pause ends, or at once when the look-up took longer.
TEST_F(FireTest, ThePasteChordIsReadiedWithinThePause) {
  struct Case {
    double lead;
    double readyCost;
    uint32_t pause;
    long chordAfter;  // microseconds from the clipboard write
  };
  const std::vector<Case> cases = {
      {0, 0.003, 17000, 20000},
      {250, 0.003, 247000, 250000},
      {0, 0.03, 0, 30000},
  };
  for (const auto& c : cases) {
    sim.clock.sleeps.clear();
    sim.keyPoster.postedAt.clear();
    sim.keyPoster.readiedAt.clear();
    sim.keyPoster.readyCost = c.readyCost;
    app->fireEngine().fire("x", std::nullopt, false, c.lead);
    fireQueue().runAll();
    ASSERT_EQ(sim.keyPoster.readiedAt.size(), 1u) << c.lead;
    EXPECT_EQ(sim.clock.sleeps, (std::vector<uint32_t>{c.pause, 120000})) << c.lead;
    EXPECT_NEAR(sim.keyPoster.postedAt.at(0), sim.keyPoster.readiedAt[0] * 1e6 + c.chordAfter, 1e-3)
        << c.lead;
  }
  // Typed shots ready no chord.
  sim.keyPoster.readiedAt.clear();
  app->fireEngine().fire("x", std::nullopt, true, 0);
  fireQueue().runAll();
  EXPECT_THAT(sim.keyPoster.readiedAt, IsEmpty());
}

TEST_F(FireTest, QuickShotsRunOneAfterTheOther) {
  app->fireEngine().fire("a", "tab", false, 0);
  app->fireEngine().fire("b", std::nullopt, true, 0);
  sim.settle();
  EXPECT_EQ(sim.keyPoster.posted, pressOf(9, kFlagCommand) + pressOf(48, 0) + typed(u"b"));
  // The platform's own paste chord, which a platform may choose per application.
  EXPECT_EQ(sim.keyPoster.pastes, 1);
  EXPECT_EQ(sim.clock.sleeps, (std::vector<uint32_t>{20000, 120000, 70000, 0, 4000}));
  EXPECT_THAT(messages(), ElementsAre("과녁 마우스 0,875", "발사 붙여넣기 1자 after=tab",
                                      "과녁 마우스 0,875", "발사 타자 1자 after=-"));
}

// The follow-up key waits until the application in front has read the pasted text; one that never
// reads it holds the shot for a second at most, and the log line says so.
TEST_F(FireTest, TheFollowUpKeyWaitsForThePasteToBeRead) {
  struct Case {
    const char* name;
    bool readBack;
    uint32_t readDelay;
    std::vector<uint32_t> sleeps;
    const char* log;
  };
  const Case cases[] = {
      {"read at once", true, 0, {20000, 120000, 70000}, "발사 붙여넣기 2자 after=enter"},
      {"read within the pause",
       true,
       50000,
       {20000, 50000, 70000, 70000},
       "발사 붙여넣기 2자 after=enter"},
      {"read late", true, 300000, {20000, 300000, 70000}, "발사 붙여넣기 2자 after=enter"},
      {"never read",
       false,
       0,
       {20000, 1000000, 70000},
       "발사 붙여넣기 2자 after=enter (아무도 읽지 않음)"},
  };
  for (const auto& c : cases) {
    sim.keyPoster.posted.clear();
    sim.clock.sleeps.clear();
    lines().clear();
    sim.pasteboard.readBack = c.readBack;
    sim.pasteboard.readDelayMicros = c.readDelay;
    app->fireEngine().fire("한글", "enter", false, 0);
    sim.settle();
    EXPECT_EQ(sim.keyPoster.posted, pressOf(9, kFlagCommand) + pressOf(36, 0)) << c.name;
    EXPECT_EQ(sim.clock.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(sim.pasteboard.waits.back(), "wait " + std::to_string(sim.pasteboard.count))
        << c.name;
    EXPECT_EQ(messages().back(), c.log) << c.name;
  }
}

// A shot whose keys could not be posted is not logged as fired, presses no follow-up key, and the
// page hears that it failed.
TEST_F(FireTest, AShotThatCouldNotBePostedIsReportedAsFailed) {
  struct Case {
    const char* name;
    bool typed;
    bool failAll;
    const char* log;
    const char* script;
  };
  const Case cases[] = {
      {"typing failed", true, false, "쏘지 못함 — 키를 보내지 못함: 타자 2자 after=tab",
       R"(window.__gunShotFailed && window.__gunShotFailed("한글", "type"))"},
      {"no paste chord", false, true, "쏘지 못함 — 키를 보내지 못함: 붙여넣기 2자 after=tab",
       R"(window.__gunShotFailed && window.__gunShotFailed("한글", "paste"))"},
  };
  for (const auto& c : cases) {
    sim.keyPoster.posted.clear();
    sim.pasteboard.waits.clear();
    webView().scripts.clear();
    lines().clear();
    sim.keyPoster.failTyping = c.typed;
    sim.keyPoster.fail = c.failAll;
    app->fireEngine().fire("한글", "tab", c.typed, 0);
    sim.settle();
    EXPECT_THAT(sim.keyPoster.posted, IsEmpty()) << c.name;
    EXPECT_THAT(sim.pasteboard.waits, IsEmpty()) << c.name;
    EXPECT_THAT(messages(), ElementsAre("과녁 마우스 0,875", c.log)) << c.name;
    EXPECT_EQ(scripts().back(), c.script) << c.name;
  }
}

TEST_F(FireTest, LineBreaksAndTabsAreNeverTyped) {
  const std::vector<std::string> texts = {"a\nb", "a\rb", "a\r\nb", "a\u2028b", "a\u0085b", "a\tb"};
  for (const auto& text : texts) {
    sim.keyPoster.posted.clear();
    lines().clear();
    app->fireEngine().fire(text, std::nullopt, true, 0);
    fireQueue().runAll();
    EXPECT_EQ(sim.keyPoster.posted, pressOf(9, kFlagCommand)) << text;
    EXPECT_EQ(sim.pasteboard.text, text);
    EXPECT_EQ(messages().back(), "발사 붙여넣기 3자 after=-") << text;
  }
}

// A typed shot that the platform cannot type exactly now (an input method would change its keys)
// is pasted, with its follow-up key and pauses as a paste, and the log says why.
TEST_F(FireTest, ATypedShotThatCannotBeTypedExactlyIsPasted) {
  sim.keyPoster.obstacle = "ibus 입력기 anthy가 글자를 바꿀 수 있음";
  app->fireEngine().fire("abc 한글", "tab", true, 0);
  sim.settle();
  EXPECT_EQ(sim.keyPoster.posted, pressOf(9, kFlagCommand) + pressOf(48, 0));
  EXPECT_EQ(sim.pasteboard.text, "abc 한글");
  EXPECT_EQ(sim.clock.sleeps, (std::vector<uint32_t>{20000, 120000, 70000}));
  EXPECT_THAT(messages(), ElementsAre("타자 대신 붙여넣기: ibus 입력기 anthy가 글자를 바꿀 수 있음",
                                      "과녁 마우스 0,875", "발사 붙여넣기 6자 after=tab"));

  // A pasted shot asks nothing of the typist.
  sim.keyPoster.posted.clear();
  lines().clear();
  app->fireEngine().fire("x", std::nullopt, false, 0);
  sim.settle();
  EXPECT_THAT(messages(), ElementsAre("과녁 마우스 0,875", "발사 붙여넣기 1자 after=-"));
}

// Text of several lines pasted into a terminal that may ask before it pastes such text: the log
// says so beside the shot, and no follow-up key goes out, which would answer the terminal's
// prompt in the user's place.
TEST_F(FireTest, APasteOfLinesIntoATerminalThatMayAskIsLoggedAndSendsNoFollowUp) {
  const std::string asks = "여러 줄 붙여넣기 — 터미널이 확인을 물을 수 있음 (Xfce4-terminal)";
  struct Case {
    const char* text;
    const char* after;
    bool typed;
    bool terminalAsks;
    std::vector<PostedKey> keys;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a\nb",
       "enter",
       false,
       true,
       pressOf(9, kFlagCommand),
       {"과녁 마우스 0,875", asks + ", 후속 키는 보내지 않음", "발사 붙여넣기 3자 after=enter"}},
      {"a\r\nb",
       "tab",
       true,
       true,
       pressOf(9, kFlagCommand),
       {"과녁 마우스 0,875", asks + ", 후속 키는 보내지 않음", "발사 붙여넣기 3자 after=tab"}},
      {"a\nb",
       nullptr,
       false,
       true,
       pressOf(9, kFlagCommand),
       {"과녁 마우스 0,875", asks, "발사 붙여넣기 3자 after=-"}},
      // One line: nothing to ask about.
      {"ab",
       "enter",
       false,
       true,
       pressOf(9, kFlagCommand) + pressOf(36, 0),
       {"과녁 마우스 0,875", "발사 붙여넣기 2자 after=enter"}},
      // An application that pastes lines at once.
      {"a\nb",
       "enter",
       false,
       false,
       pressOf(9, kFlagCommand) + pressOf(36, 0),
       {"과녁 마우스 0,875", "발사 붙여넣기 3자 after=enter"}},
  };
  for (const auto& c : cases) {
    sim.keyPoster.posted.clear();
    lines().clear();
    sim.keyPoster.linesAsker =
        c.terminalAsks ? std::optional<std::string>("Xfce4-terminal") : std::nullopt;
    app->fireEngine().fire(c.text, c.after ? std::optional<std::string>(c.after) : std::nullopt,
                           c.typed, 0);
    sim.settle();
    EXPECT_EQ(sim.keyPoster.posted, c.keys) << c.text;
    EXPECT_EQ(sim.pasteboard.text, c.text);
    EXPECT_EQ(messages(), c.log) << c.text;
  }
}

TEST_F(FireTest, DryRunReportsTheMousePointAndPostsNothing) {
  settings::dryRun = true;
  sim.accessibility.trusted = false;
  sim.screens.pointer = {100.5, 200.25};
  app->fireEngine().fire("안녕\n\"", "tab", true, 50);
  EXPECT_THAT(fireQueue().tasks, IsEmpty());
  sim.settle();
  EXPECT_THAT(sim.keyPoster.posted, IsEmpty());
  EXPECT_THAT(sim.clock.sleeps, IsEmpty());
  EXPECT_EQ(sim.pasteboard.text, std::nullopt);
  EXPECT_THAT(messages(),
              ElementsAre("발사(연습) \"안녕\\n\\\"\" after=tab", "과녁 마우스 100,674"));
  EXPECT_THAT(
      scripts(),
      ElementsAre("window.__gunShotAt && window.__gunShotAt(100.5, 674.75, \"안녕\\n\\\"\")"));
}

TEST_F(FireTest, WithoutPermissionNothingIsQueued) {
  sim.accessibility.trusted = false;
  app->fireEngine().fire("x", "enter", false, 0);
  app->fireEngine().passPaste();
  EXPECT_THAT(fireQueue().tasks, IsEmpty());
  EXPECT_THAT(messages(), Contains("권한 없음 — 안 쏨"));
  EXPECT_FALSE(app->trust().trusted());  // the permission poll ran at once
}

TEST_F(FireTest, PassPastePostsOneMarkedCommandV) {
  struct Case {
    bool trusted;
    bool dryRun;
    std::vector<PostedKey> keys;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {true, false, pressOf(9, kFlagCommand), {"흘려보냄 ⌘V"}},
      {false, false, {}, {}},
      {true, true, {}, {}},
  };
  for (const auto& c : cases) {
    sim.accessibility.trusted = c.trusted;
    settings::dryRun = c.dryRun;
    sim.keyPoster.posted.clear();
    lines().clear();
    const int64_t count = sim.pasteboard.count;
    const int pastes = sim.keyPoster.pastes;
    app->fireEngine().passPaste();
    fireQueue().runAll();
    EXPECT_EQ(sim.keyPoster.posted, c.keys);
    EXPECT_EQ(sim.keyPoster.pastes, pastes + (c.keys.empty() ? 0 : 1));
    EXPECT_EQ(messages(), c.log);
    EXPECT_THAT(sim.clock.sleeps, IsEmpty());
    EXPECT_EQ(sim.pasteboard.count, count);
  }
}

TEST_F(FireTest, PastedShotIsNotReportedAsACopy) {
  app->fireEngine().fire("shot", std::nullopt, false, 0);
  fireQueue().runAll();
  EXPECT_EQ(sim.pasteboard.text, "shot");
  EXPECT_EQ(app->clipboard().ownChange(), sim.pasteboard.count);
  webView().scripts.clear();
  app->clipboard().pollClipboard();
  sim.settle();
  EXPECT_THAT(scripts(), IsEmpty());
}

TEST_F(FireTest, JobOfAGoneApplicationDoesNothing) {
  app->fireEngine().fire("x", std::nullopt, false, 0);
  app.reset();
  fireQueue().runAll();
  EXPECT_THAT(sim.keyPoster.posted, IsEmpty());
}

}  // namespace
}  // namespace vantrel
