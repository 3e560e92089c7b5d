// Synthetic key events on X11, through XTest, on a connection of their own.
//
// Modifiers. A posted event's flags stand for the whole modifier state, but X combines XTest
// keys with the modifiers still held. So while it sends a key the poster makes the server's
// state equal to the event's flags: it releases the modifier keys that are down and not asked
// for and presses those asked for; afterwards it lets go of what it pressed and presses again
// only the released modifiers that a keyboard still holds (or that the poster itself holds from
// a posted modifier key), so no modifier is left down that nothing holds.
//
// The paste chord is chosen for the window in front and found by its keysym in the current
// layout (x11_paste_chord.h); for a terminal that pastes only PRIMARY, the clipboard's text is
// lent to PRIMARY for the moment of the paste.
//
// Text (key 0 with a Unicode string) is typed exactly, one keysym per code point, by the
// poster's typist (x11_typist.h).
//
// Typed characters stay on the spare keycodes between shots, so that the next shots need no
// keymap change (every change makes every client on the display read its keymap again); they
// are emptied once no text was typed for `kSpareIdle`.
//
// A chord's key, and every key of a typed text, is pressed only once the server shows it up:
// the chord that started the shot may still be on its way up, and a press of a key that is
// down counts as a repeat.
//
// What it changes and has not put back yet (keys held, Caps Lock, a locked group, spare
// keycodes) is kept in a journal file (key_journal.h): `shutDown` puts it back when the process
// ends, and a poster made after a run that was killed puts back what that run's journal names.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/key_table.h"
#include "platform/linux/paste_chord.h"
#include "platform/linux/x11/marker_registry.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

struct XTestConnection;
class X11Typist;

class PrimaryLender;

class X11KeyPoster : public KeyPoster {
 public:
  // Opens its own X connection; `keys` and `markers` outlive the poster.
  X11KeyPoster(const KeyTable& keys, MarkerRegistry& markers);
  ~X11KeyPoster() override;
  X11KeyPoster(const X11KeyPoster&) = delete;
  X11KeyPoster& operator=(const X11KeyPoster&) = delete;

  // Main thread, as the process ends: a shot being typed stops before its next key, and once it
  // has put back its own changes (waiting at most `bound` for that), every key this poster
  // still holds is let go of. Nothing is sent afterwards.
  void shutDown(std::chrono::milliseconds bound);

  uint64_t modifierFlags() override;
  bool postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData) override;
  // The chord's down and up under its modifiers, in one flush.
  bool tapKey(int64_t keyCode, uint64_t flags, int64_t userData) override;
  // Through the typist: the text's characters on spare keycodes, exactly.
  bool typeText(const std::u16string& text, int64_t userData) override;
  // An input method in front that the typist cannot get its keys past.
  std::optional<std::string> typingObstacle() override;
  // The chord for the window in front, by keysym in the current layout.
  bool postPaste(int64_t userData) override;
  // The window in front by its class: the terminals known to ask before pasting several lines
  // (not xfce4-terminal where its settings have that prompt off).
  std::optional<std::string> asksBeforePastingLines() override;
  // Looks the chord up now; a `postPaste` soon after takes it.
  void readyPaste() override;

  // What lends PRIMARY to a paste from it; none: such pastes cannot be made. Set before the first
  // paste; it outlives the poster.
  void setPrimaryLender(PrimaryLender* lender) { lender_ = lender; }

 private:
  enum class Phase { down, up, both };
  bool post(int64_t keyCode, Phase phase, uint64_t flags, int64_t userData);
  void watchIdle();
  void stopJanitor();
  // Empties the spare keycodes that still hold what the typist left there; under `mutex_`.
  void releaseSpares();
  // The paste chord of the window in front and the name of its class ("-" when unknown);
  // under `mutex_`.
  std::optional<ChosenChord> lookUpPaste(std::string& target);

  // How long typed characters stay on spare keycodes after the last typed text.
  static constexpr std::chrono::seconds kSpareIdle{20};

  const KeyTable& keys_;
  MarkerRegistry& markers_;
  std::timed_mutex mutex_;  // one event (or one typed text) at a time
  std::mutex pasting_;      // one paste at a time, PRIMARY lent included
  std::atomic<bool> abandon_{false};
  std::unique_ptr<XTestConnection> x_;
  std::unique_ptr<X11Typist> typist_;  // types the text of `postKey`
  PrimaryLender* lender_ = nullptr;
  // What `readyPaste` found, for the `postPaste` that follows it; under `mutex_`.
  struct ReadyPaste {
    std::chrono::steady_clock::time_point at;
    std::optional<ChosenChord> chosen;
    std::string target;
  };
  std::optional<ReadyPaste> ready_;

  // The thread that empties the spare keycodes after an idle time.
  std::mutex idleMutex_;
  std::condition_variable idleWake_;
  bool cached_ = false;  // the spare keycodes hold typed characters
  bool stopping_ = false;
  std::chrono::steady_clock::time_point typedAt_{};
  std::thread janitor_;
};

}  // namespace vantrel::platform::linux_x11
