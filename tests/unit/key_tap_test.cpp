#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotkeys/key_tap.h"
#include "platform/sim/sim_platform.h"

namespace vantrel {
namespace {

using platform::KeyEvent;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagShift;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kCapsLock = 0x10000;

class KeyTapTest : public ::testing::Test {
 protected:
  KeyTapTest() : tap(service, mainQueue, [this](uint32_t id) { pressed.push_back(id); }) {}

  static KeyEvent key(int64_t code, uint64_t flags = 0) {
    KeyEvent event;
    event.keyCode = code;
    event.flags = flags;
    return event;
  }

  // Plays `event` through the running hook; returns whether it was swallowed and what reached the
  // main thread.
  std::pair<bool, std::vector<uint32_t>> play(const KeyEvent& event) {
    pressed.clear();
    bool swallowed = service.deliver(event);
    mainQueue.pump();
    return {swallowed, pressed};
  }

  sim::SimKeyTapService service;
  sim::SimMainQueue mainQueue;
  std::vector<uint32_t> pressed;
  KeyTap tap;
};

TEST_F(KeyTapTest, MatchesExactKeyAndModifiers) {
  ASSERT_TRUE(tap.start());
  tap.set({{1, 9, kFlagCommand},
           {2, 9, kFlagCommand},  // same chord: never reported
           {3, 0, 0},
           {4, 9, kFlagCommand | kFlagShift}});

  KeyEvent repeat = key(9, kFlagCommand);
  repeat.autorepeat = true;
  KeyEvent marked = key(9, kFlagCommand);
  marked.userData = KeyTap::mark;
  KeyEvent foreign = key(9, kFlagCommand);
  foreign.userData = 7;

  struct Case {
    std::string name;
    KeyEvent event;
    bool swallowed;
    std::vector<uint32_t> reported;
  };
  const std::vector<Case> cases = {
      {"command-V", key(9, kFlagCommand), true, {1}},
      {"command-V with caps lock", key(9, kFlagCommand | kCapsLock), true, {1}},
      {"command-shift-V", key(9, kFlagCommand | kFlagShift), true, {4}},
      {"plain V", key(9), false, {}},
      {"control-command-V", key(9, kFlagCommand | kFlagControl), false, {}},
      {"bare A", key(0), true, {3}},
      {"bare A with caps lock", key(0, kCapsLock), true, {3}},
      {"shift-A", key(0, kFlagShift), false, {}},
      {"unbound key", key(12, kFlagCommand), false, {}},
      {"auto-repeat", repeat, true, {}},
      {"marked", marked, false, {}},
      {"other user data", foreign, true, {1}},
  };
  for (const auto& c : cases) {
    auto [swallowed, reported] = play(c.event);
    EXPECT_EQ(swallowed, c.swallowed) << c.name;
    EXPECT_EQ(reported, c.reported) << c.name;
  }
}

TEST_F(KeyTapTest, PausedLetsEveryKeyPass) {
  tap.start();
  tap.set({{1, 9, kFlagCommand}});
  tap.setPaused(true);
  EXPECT_EQ(play(key(9, kFlagCommand)), std::make_pair(false, std::vector<uint32_t>{}));
  tap.setPaused(false);
  EXPECT_EQ(play(key(9, kFlagCommand)), std::make_pair(true, std::vector<uint32_t>{1}));
}

TEST_F(KeyTapTest, DisabledHookIsReArmedAndMatchesAgain) {
  tap.start();
  tap.set({{1, 9, kFlagCommand}});
  KeyEvent disabled;
  disabled.type = KeyEvent::Type::disabled;
  EXPECT_FALSE(service.deliver(disabled));
  EXPECT_EQ(service.reenables, 1);
  EXPECT_EQ(play(key(9, kFlagCommand)), std::make_pair(true, std::vector<uint32_t>{1}));

  tap.stop();
  EXPECT_FALSE(tap.handle(disabled));
  EXPECT_EQ(service.reenables, 1);  // nothing to re-arm
}

TEST_F(KeyTapTest, StartAndStopAreIdempotent) {
  EXPECT_FALSE(tap.running());
  tap.stop();
  EXPECT_EQ(service.stops, 0);

  EXPECT_TRUE(tap.start());
  EXPECT_TRUE(tap.start());
  EXPECT_EQ(service.starts, 1);
  EXPECT_EQ(service.threadName, "vantrel.keytap");
  EXPECT_TRUE(tap.running());

  tap.stop();
  tap.stop();
  EXPECT_EQ(service.stops, 1);
  EXPECT_FALSE(tap.running());

  EXPECT_TRUE(tap.start());
  EXPECT_EQ(service.starts, 2);

  tap.stop();
  service.refuse = true;
  EXPECT_FALSE(tap.start());
  EXPECT_FALSE(tap.running());
}

TEST_F(KeyTapTest, PressesReachTheMainQueueInOrder) {
  tap.start();
  tap.set({{5, 1, 0}, {6, 2, 0}});
  EXPECT_TRUE(service.deliver(key(2)));
  EXPECT_TRUE(service.deliver(key(1)));
  EXPECT_TRUE(service.deliver(key(2)));
  EXPECT_THAT(pressed, IsEmpty());  // never on the tap's thread
  mainQueue.pump();
  EXPECT_THAT(pressed, ElementsAre(6, 5, 6));
}

TEST_F(KeyTapTest, TableReplacementAndLookup) {
  tap.set({{7, 9, kFlagCommand}, {8, 9, kFlagCommand}, {7, 1, 0}});
  EXPECT_EQ(tap.binding(7), (KeyTap::Binding{7, 9, kFlagCommand}));
  EXPECT_EQ(tap.binding(9), std::nullopt);
  // The hook learns each chord once, in table order.
  EXPECT_EQ(service.interest,
            (std::vector<std::pair<int64_t, uint64_t>>{{9, kFlagCommand}, {1, 0}}));

  tap.set({});
  EXPECT_EQ(tap.binding(7), std::nullopt);
  EXPECT_THAT(service.interest, IsEmpty());
  tap.start();
  EXPECT_EQ(play(key(9, kFlagCommand)), std::make_pair(false, std::vector<uint32_t>{}));
}

TEST_F(KeyTapTest, LargeTablesWithRepeatedChords) {
  // 100,000 bindings over 5,000 chords, each chord bound twenty times by different ids.
  constexpr int64_t kChords = 5000;
  std::vector<KeyTap::Binding> table;
  std::vector<std::pair<int64_t, uint64_t>> expected;
  for (int64_t i = 0; i < 100000; ++i) {
    const int64_t chord = (i * 7919) % kChords;  // first occurrences in a scrambled order
    const uint64_t flags = chord % 2 ? kFlagCommand : kFlagShift;
    table.push_back({static_cast<uint32_t>(i), chord / 2, flags});
    if (i < kChords) expected.emplace_back(chord / 2, flags);
  }
  ASSERT_TRUE(tap.start());
  tap.set(table);
  // The hook learns each chord once, in the order of its first binding.
  EXPECT_EQ(service.interest, expected);
  // The first binding of a chord is the one reported.
  for (int64_t i : {0, 1, 4999}) {
    const auto& [code, flags] = expected[static_cast<size_t>(i)];
    EXPECT_EQ(play(key(code, flags)),
              std::make_pair(true, std::vector<uint32_t>{static_cast<uint32_t>(i)}));
  }
  // A restarted hook learns the same chords.
  tap.stop();
  service.interest.clear();
  tap.start();
  EXPECT_EQ(service.interest, expected);
}

}  // namespace
}  // namespace vantrel
