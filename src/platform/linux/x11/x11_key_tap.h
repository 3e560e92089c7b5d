// The session-wide key hook on X11.
//
// X has no hook that sees every key press, so the tap holds passive grabs on the root window for
// exactly the chords of the binding table (each also with Caps Lock and Num Lock, so that those
// locks never defeat a binding), on a thread of its own with its own X connection. The
// keyboard half of each grab is synchronous: when a grabbed press arrives, the server holds all
// keyboard input until the tap answers, at once, for that press alone:
//
// - swallow: the tap lets go of the grab at once (XUngrabKeyboard) instead of holding it until
//   the key comes up. The press is never delivered, and every key after it goes where it would
//   have gone: the release of the swallowed key (the tap decides key-downs only) and the keys of
//   a shot that the page fires while the user still holds the hotkey;
// - pass: the press is replayed to the focused window (XAllowEvents with ReplayKeyboard).
//
// Each repeat of a held bound key comes through the grab as a press of its own; raw key events
// (XInput 2, which reach the tap whatever the grabs) tell a repeat from a new press. They are
// selected only from a grabbed press until that key is up again (repeat_watch.h), so that other
// people's typing does not wake the tap. The shell's
// own presses are recognised through the marker registry. A chord another client grabbed first
// is left to it (none of its lock variants is kept) and reported as held elsewhere; it is tried
// again every few seconds and reported taken once that client has let go. When the
// modifier mapping changes or an X error hits the tap's connection, the tap reports itself
// disabled; `reenable` grabs the table afresh. (Grabs hold keycodes, so a change of the keys'
// symbols leaves them alone.) When the connection itself is lost, the server drops its grabs, so no
// key stays frozen; the process lives on, and the tap reports itself disabled and grabs the table
// again on a new connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/key_table.h"
#include "platform/linux/x11/marker_registry.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class X11KeyTapService : public KeyTapService {
 public:
  // `keys` and `markers` outlive the service.
  X11KeyTapService(const KeyTable& keys, MarkerRegistry& markers);
  ~X11KeyTapService() override;
  X11KeyTapService(const X11KeyTapService&) = delete;
  X11KeyTapService& operator=(const X11KeyTapService&) = delete;

  // False when the X display cannot be opened.
  bool start(const std::string& threadName, std::function<bool(const KeyEvent&)> handle) override;
  void reenable() override;
  void stop() override;
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) override;
  // Reported on the hook's thread after each time it grabbed the table; a hook already running
  // keeps the handler it started with.
  void onChordsTaken(std::function<void(std::vector<ChordGrab>)> report) override;

 private:
  struct Hook;

  const KeyTable& keys_;
  MarkerRegistry& markers_;
  std::mutex mutex_;
  std::vector<std::pair<int64_t, uint64_t>> interest_;
  std::function<void(std::vector<ChordGrab>)> report_;
  std::shared_ptr<Hook> hook_;
  std::thread thread_;
};

}  // namespace vantrel::platform::linux_x11
