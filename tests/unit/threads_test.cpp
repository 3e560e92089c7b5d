// The shell's three threads for real: the key tap's thread, the serial fire queue and the main
// queue, each on a std::thread. The other unit tests run everything on one thread; these exist
// for the thread sanitizer, and check only outcomes that do not depend on timing.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "fire/fire_engine.h"
#include "fire/shot_marker.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/threaded.h"
#include "watchers/clipboard_watcher.h"

namespace vantrel {
namespace {

using nlohmann::json;
using platform::KeyEvent;
using platform::kFlagCommand;
using sim::PostedKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

KeyEvent key(int64_t code, uint64_t flags, bool autorepeat = false, int64_t userData = 0) {
  KeyEvent event;
  event.keyCode = code;
  event.flags = flags;
  event.autorepeat = autorepeat;
  event.userData = userData;
  return event;
}

TEST(ThreadsTest, TapThreadMatchesWhileTheMainThreadChangesTheTable) {
  sim::ThreadedMainQueue mainQueue;
  sim::ThreadedKeyTapService service;
  std::vector<uint32_t> pressed;
  bool onMainThread = true;
  KeyTap tap(service, mainQueue, [&](uint32_t id) {
    pressed.push_back(id);
    onMainThread = onMainThread && mainQueue.isMainThread();
  });
  ASSERT_TRUE(tap.start());
  const KeyTap::Binding first{1, 9, kFlagCommand};
  const KeyTap::Binding second{2, 9, kFlagCommand};
  tap.set({first});

  // Each kind of event has an outcome that does not depend on when it is handled, except that a
  // bound press or repeat passes while the tap happens to be paused.
  enum class Kind { press, repeat, marked, unbound };
  constexpr std::array kinds = {Kind::press, Kind::press, Kind::repeat, Kind::marked,
                                Kind::unbound};
  constexpr size_t kEvents = 3000;
  for (size_t i = 0; i < kEvents; ++i) {
    switch (kinds[i % kinds.size()]) {
      case Kind::press:
        service.deliver(key(9, kFlagCommand));
        break;
      case Kind::repeat:
        service.deliver(key(9, kFlagCommand, true));
        break;
      case Kind::marked:
        service.deliver(key(9, kFlagCommand, false, KeyTap::mark));
        break;
      case Kind::unbound:
        service.deliver(key(9, 0));
        break;
    }
  }
  // Meanwhile the main thread swaps the table, pauses and resumes, and looks bindings up.
  for (int round = 0; round < 1000; ++round) {
    const bool odd = round % 2 == 1;
    tap.set({odd ? second : first});
    tap.setPaused(round % 4 == 3);
    EXPECT_EQ(tap.binding(odd ? 2 : 1), odd ? second : first);
  }
  tap.setPaused(false);
  tap.set({first});

  // The main thread has not run a single task yet: the tap answers every event without it.
  const std::vector<bool> swallowed = service.decisions();
  ASSERT_EQ(swallowed.size(), kEvents);
  size_t reports = 0;
  for (size_t i = 0; i < kEvents; ++i) {
    const Kind kind = kinds[i % kinds.size()];
    if (kind == Kind::marked || kind == Kind::unbound) {
      EXPECT_FALSE(swallowed[i]) << i;
    }
    if (kind == Kind::press && swallowed[i]) ++reports;
  }
  // Every report was queued before its event was answered; none has run on the tap's thread.
  mainQueue.pump();
  EXPECT_EQ(pressed.size(), reports);
  EXPECT_TRUE(
      std::all_of(pressed.begin(), pressed.end(), [](uint32_t id) { return id == 1 || id == 2; }));
  EXPECT_TRUE(onMainThread);

  // Once the table has settled, the next press is reported with its binding's id.
  service.deliver(key(9, kFlagCommand));
  EXPECT_TRUE(service.decisions().back());
  mainQueue.pump();
  EXPECT_EQ(pressed.back(), 1u);
  tap.stop();
}

// Debug lines from any thread.
std::mutex linesMutex;
std::vector<std::string> threadLines;
void captureLine(std::string_view line) {
  std::lock_guard<std::mutex> guard(linesMutex);
  threadLines.emplace_back(line);
}

// Posts through the simulated poster and, as the system does, plays each key-down through the
// key hook.
class HookedPoster final : public platform::KeyPoster {
 public:
  HookedPoster(sim::SimKeyPoster& poster, sim::ThreadedKeyTapService& hook)
      : poster_(poster), hook_(hook) {}
  uint64_t modifierFlags() override { return poster_.modifierFlags(); }
  bool postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData) override {
    const bool made = poster_.postKey(keyCode, down, flags, userData);
    if (made && down) hook_.deliver(key(keyCode, flags, false, userData));
    return made;
  }
  bool typeText(const std::u16string& text, int64_t userData) override {
    const bool made = poster_.typeText(text, userData);
    if (made) hook_.deliver(key(0, 0, false, userData));
    return made;
  }

 private:
  sim::SimKeyPoster& poster_;
  sim::ThreadedKeyTapService& hook_;
};

class ThreadedAppTest : public ::testing::Test {
 protected:
  ThreadedAppTest() {
    settings::debugging = true;
    settings::dryRun = false;
    threadLines.clear();
    setLogSink(&captureLine);
    platform::Platform& p = sim.platform();
    p.mainQueue = &mainQueue;
    p.makeSerialQueue = sim::ThreadedSerialQueue::make;
    p.keyTapService = &tapService;
    p.keyPoster = &poster;
    app = std::make_shared<App>(p);
    app->applicationDidFinishLaunching();
    mainQueue.pump();
  }

  ~ThreadedAppTest() override {
    app->hotkeys().keyTap()->stop();
    app.reset();  // ends the fire queue's thread
    setLogSink(nullptr);
    settings::debugging = false;
  }

  std::vector<std::string> scriptsContaining(const std::string& part) {
    std::vector<std::string> result;
    for (const auto& script : sim.windows.webViews.at(0)->scripts) {
      if (script.find(part) != std::string::npos) result.push_back(script);
    }
    return result;
  }

  std::vector<std::string> linesStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(linesMutex);
    std::vector<std::string> result;
    for (const auto& line : threadLines) {
      const std::string message = line.substr(line.find("] ") + 2);
      if (message.starts_with(prefix)) result.push_back(message.substr(0, message.size() - 1));
    }
    return result;
  }

  sim::SimPlatform sim;
  sim::ThreadedMainQueue mainQueue;
  sim::ThreadedKeyTapService tapService;
  HookedPoster poster{sim.keyPoster, tapService};
  std::shared_ptr<App> app;
};

TEST_F(ThreadedAppTest, PressesAndShotsCrossTheThreadsInOrder) {
  // The page binds Command-V as its trigger: the shell's own marked Command-V must still pass.
  app->bridge().userContentControllerDidReceive(
      {{"type", "hotkeys"}, {"list", json::array({{{"id", 0}, {"key", 9}, {"meta", true}}})}});
  tapService.deliver(key(9, kFlagCommand));
  tapService.deliver(key(9, kFlagCommand));
  const std::string trigger = "window.__gunTrigger && window.__gunTrigger()";
  mainQueue.runUntil([&] { return scriptsContaining(trigger).size() == 2; });

  // The page answers with two shots in quick succession; a last job on the fire queue tells the
  // main thread when both have finished, while the main thread serves their hops.
  app->bridge().userContentControllerDidReceive(
      {{"type", "fire"}, {"text", "one"}, {"after", "tab"}, {"how", "paste"}});
  app->bridge().userContentControllerDidReceive(
      {{"type", "fire"}, {"text", "two"}, {"how", "type"}});
  bool shotsDone = false;
  app->fireEngine().queue().async(
      [this, &shotsDone] { mainQueue.post([&shotsDone] { shotsDone = true; }); });
  mainQueue.runUntil([&] { return shotsDone; });

  const std::vector<PostedKey> expected = {
      {9, true, kFlagCommand, KeyTap::mark, u""}, {9, false, kFlagCommand, KeyTap::mark, u""},
      {48, true, 0, KeyTap::mark, u""},           {48, false, 0, KeyTap::mark, u""},
      {0, true, 0, KeyTap::mark, u"two"},         {0, false, 0, KeyTap::mark, u"two"},
  };
  EXPECT_EQ(sim.keyPoster.posted, expected);
  EXPECT_THAT(linesStartingWith("발사"),
              ElementsAre("발사 붙여넣기 3자 after=tab", "발사 타자 3자 after=-"));
  // One synchronous hop per shot, served by the main thread: the landing reports in order, and
  // the pasted text with its change count.
  EXPECT_EQ(mainQueue.syncHops(), 2);
  EXPECT_THAT(scriptsContaining("__gunShotAt"),
              ElementsAre(HasSubstr("\"one\""), HasSubstr("\"two\"")));
  EXPECT_EQ(sim.pasteboard.text, "one");
  EXPECT_EQ(app->clipboard().ownChange(), sim.pasteboard.count);

  // The user's two presses were swallowed; the shell's own three key-downs passed and reported
  // nothing.
  EXPECT_THAT(tapService.decisions(), ElementsAre(true, true, false, false, false));
  mainQueue.pump();
  EXPECT_EQ(scriptsContaining(trigger).size(), 2u);
}

// A copying application that is slow to answer holds up only the clipboard queue: the main
// thread goes on running its tasks meanwhile, a copy made during the read supersedes it, and each
// report reaches the page on the main thread in the order of the copies.
TEST_F(ThreadedAppTest, SlowClipboardReadsRunOffTheMainThreadInOrder) {
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  int readsStarted = 0;
  bool open = false;
  // The owner answers only once the test lets it.
  sim.pasteboard.onRead = [&] {
    std::unique_lock lock(gateMutex);
    ++readsStarted;
    gateChanged.notify_all();
    // Bounded, so that a read made on the main thread fails the test instead of hanging it.
    gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  };
  auto readStarted = [&] {
    std::unique_lock lock(gateMutex);
    gateChanged.wait(lock, [&] { return readsStarted > 0; });
  };
  auto letAnswer = [&] {
    std::lock_guard lock(gateMutex);
    open = true;
    gateChanged.notify_all();
  };
  const std::string copied = "__gunCopied(";

  sim.pasteboard.copy("first");
  app->clipboard().pollClipboard();
  readStarted();
  bool ranMeanwhile = false;
  mainQueue.post([&] { ranMeanwhile = true; });
  mainQueue.runUntil([&] { return ranMeanwhile; });
  // While the first read waits, the user copies again.
  sim.pasteboard.copy("second");
  app->clipboard().pollClipboard();
  letAnswer();
  mainQueue.runUntil([&] { return !scriptsContaining(copied).empty(); });
  sim.pasteboard.copy("third");
  app->clipboard().pollClipboard();
  mainQueue.runUntil([&] { return scriptsContaining(copied).size() >= 2; });

  // A last task through both queues: nothing more is on its way.
  bool drained = false;
  ASSERT_NE(app->clipboard().readQueue(), nullptr);
  app->clipboard().readQueue()->async([&] { mainQueue.post([&] { drained = true; }); });
  mainQueue.runUntil([&] { return drained; });
  EXPECT_THAT(scriptsContaining(copied),
              ElementsAre(HasSubstr("(\"second\")"), HasSubstr("(\"third\")")));
  EXPECT_THAT(linesStartingWith("복사"), ElementsAre("복사 6자", "복사 5자"));
}

}  // namespace
}  // namespace vantrel
