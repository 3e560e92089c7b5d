#include "platform/linux/x11/repeat_watch.h"

#include <gtest/gtest.h>

namespace vantrel::platform::linux_x11 {
namespace {

constexpr unsigned kF5 = 71;
constexpr unsigned kF6 = 72;
constexpr unsigned kLetter = 38;

// What the server sends a tap watching raw events for one press of a bound key held through two
// repeats, then released: the grabbed press (the key's raw press came before the selection),
// two grabbed repeats without a raw press, the raw release.
TEST(RepeatWatch, HeldKeyRepeatsUntilReleasedThenWatchEnds) {
  RepeatWatch watch;
  EXPECT_FALSE(watch.watching());
  const auto first = watch.grabbedPress(kF5);
  EXPECT_FALSE(first.repeat);
  EXPECT_TRUE(first.startWatching);
  for (int i = 0; i < 2; ++i) {
    const auto again = watch.grabbedPress(kF5);
    EXPECT_TRUE(again.repeat);
    EXPECT_FALSE(again.startWatching);
  }
  // Other people's keys while the chord is held change nothing.
  EXPECT_FALSE(watch.raw(kLetter, true));
  EXPECT_FALSE(watch.raw(kLetter, false));
  EXPECT_TRUE(watch.raw(kF5, false));
  EXPECT_FALSE(watch.watching());
  // The next press starts a new watch and is new.
  const auto next = watch.grabbedPress(kF5);
  EXPECT_FALSE(next.repeat);
  EXPECT_TRUE(next.startWatching);
}

TEST(RepeatWatch, NewPressWhileWatchingComesWithItsRawPress) {
  RepeatWatch watch;
  watch.grabbedPress(kF5);
  // F6 pressed while F5 is held: its raw press comes ahead of the grabbed one.
  EXPECT_FALSE(watch.raw(kF6, true));
  EXPECT_FALSE(watch.grabbedPress(kF6).repeat);
  EXPECT_TRUE(watch.grabbedPress(kF6).repeat);
  // F5 let go while F6 is held: the watch goes on until F6 is up too.
  EXPECT_FALSE(watch.raw(kF5, false));
  EXPECT_TRUE(watch.watching());
  // F5 tapped again meanwhile: a new press, not a repeat.
  EXPECT_FALSE(watch.raw(kF5, true));
  EXPECT_FALSE(watch.grabbedPress(kF5).repeat);
  EXPECT_FALSE(watch.raw(kF5, false));
  EXPECT_TRUE(watch.raw(kF6, false));
  EXPECT_FALSE(watch.watching());
}

TEST(RepeatWatch, LateRawEventsAfterTheWatchAreIgnored) {
  RepeatWatch watch;
  watch.grabbedPress(kF5);
  EXPECT_TRUE(watch.raw(kF5, false));
  // Sent before the server took the deselection: a press and no release.
  EXPECT_FALSE(watch.raw(kF5, true));
  EXPECT_FALSE(watch.watching());
  const auto press = watch.grabbedPress(kF5);
  EXPECT_FALSE(press.repeat);
  EXPECT_TRUE(press.startWatching);
}

TEST(RepeatWatch, MissedReleaseNeverMakesTheNextPressARepeat) {
  RepeatWatch watch;
  watch.grabbedPress(kF5);
  // The release never comes (the keyboard went away). The key's next press comes with its raw
  // press, so it counts as new, and its release ends the watch.
  EXPECT_FALSE(watch.raw(kF5, true));
  EXPECT_FALSE(watch.grabbedPress(kF5).repeat);
  EXPECT_TRUE(watch.raw(kF5, false));
  EXPECT_FALSE(watch.watching());
}

TEST(RepeatWatch, ResetForgetsTheWatch) {
  RepeatWatch watch;
  watch.grabbedPress(kF5);
  watch.reset();
  EXPECT_FALSE(watch.watching());
  EXPECT_FALSE(watch.raw(kF5, false));
  EXPECT_TRUE(watch.grabbedPress(kF5).startWatching);
}

}  // namespace
}  // namespace vantrel::platform::linux_x11
