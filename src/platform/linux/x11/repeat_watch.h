// Tells the repeats of a held bound key from new presses, watching raw key events only while a key
// that came through one of the key tap's grabs is down.
//
// Every repeat of a held key comes through the grab as a press of its own. A new press differs in
// that a raw press of the key (XInput 2 raw events reach a client whatever the grabs, and ahead
// of the core event) came before it. Watching raw events all the time would wake the tap for
// every key anyone types, so the watch starts at a grabbed press and ends once every key that
// came through a grab has been seen released:
//
// - The first grabbed press while not watching is a new press: no key came through a grab since
//   the last one went up. The tap then selects raw events before it answers the press; the
//   keyboard stays frozen until that answer, so the key's release cannot slip past the
//   selection.
// - While watching, a grabbed press is a repeat when its key is down and no raw press of it came
//   since its last grabbed press.
// - A raw event that arrives after the watch ended (sent before the server took the deselection)
//   is ignored; the next grabbed press starts a new watch and counts as new.
//
// A release that never arrives (a keyboard unplugged while a key was down) only prolongs the
// watch: the key's next press comes with its raw press, so it is never taken for a repeat, and
// its release ends the watch.
//
// One thread only (the tap's).
#pragma once

#include <array>

namespace vantrel::platform::linux_x11 {

class RepeatWatch {
 public:
  struct Press {
    bool repeat = false;
    bool startWatching = false;  // select raw key events now, before the press is answered
  };

  // A grabbed press of `keycode`.
  Press grabbedPress(unsigned keycode);
  // A raw key event; true when the watch ends with it (raw key events are to be deselected).
  bool raw(unsigned keycode, bool down);
  // Forgets everything (the connection, and with it the selection, is gone).
  void reset();
  bool watching() const { return watching_; }

 private:
  static constexpr unsigned kKeycodes = 256;

  bool watching_ = false;
  // Per keycode, from raw events: down; a raw press arrived that no grabbed press answered yet.
  std::array<bool, kKeycodes> down_{};
  std::array<bool, kKeycodes> fresh_{};
  // Keys that came through a grab and have not been seen released.
  std::array<bool, kKeycodes> grabbed_{};
  unsigned grabbedCount_ = 0;
};

}  // namespace vantrel::platform::linux_x11
