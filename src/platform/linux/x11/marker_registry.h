// The marker of the shell's own key events on X.
//
// On X a key event carries no field its sender can fill, so the marker of the shell's own events
// (the user data that the tap hands to the key tap's `handle`) travels beside the event:
//
// 1. Just before the key poster sends a key press through XTest with a marker, it registers the
//    press here: its keycode, the modifier state it is sent with and the marker. Only presses
//    that can reach the tap are registered: those matching a chord the tap grabs. Releases are
//    never registered, since the tap decides presses only.
// 2. When a grabbed press reaches the tap, the tap claims the oldest live registration with the
//    same keycode and modifier state and gives the event that registration's marker. A press
//    with no registration carries 0 and is the user's own; so are the synthetic presses posted
//    without a marker (the debug trigger that replays a binding), which register nothing.
// 3. A registration lives for one second at most. One whose press never reached the tap (the
//    grab changed in between) expires, so that it cannot mark a later press of the user's.
//
// Modifier states here are X states reduced to the four roles (ModifierBits::relevant()).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace vantrel::platform::linux_x11 {

class MarkerRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLifetime{1000};

  // The tap: the (keycode, state) chords it grabs now.
  void setGrabbed(std::vector<std::pair<unsigned, unsigned>> chords);
  // The poster: a press of `keycode` with `state` carrying `marker` is about to be sent.
  void willSend(unsigned keycode, unsigned state, int64_t marker);
  // The tap: a grabbed press arrived; its marker, or 0 when it is not the shell's own.
  int64_t claim(unsigned keycode, unsigned state);

 private:
  struct Entry {
    unsigned keycode;
    unsigned state;
    int64_t marker;
    Clock::time_point expires;
  };
  void dropExpired(Clock::time_point now);

  std::mutex mutex_;
  std::vector<std::pair<unsigned, unsigned>> grabbed_;
  std::deque<Entry> entries_;
};

}  // namespace vantrel::platform::linux_x11
