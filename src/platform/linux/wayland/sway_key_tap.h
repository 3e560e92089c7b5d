// Global hotkeys under sway: the compositor's own bindings.
//
// For each chord the page binds, the service adds a sway binding by keycode,
// `bindcode --no-repeat <modifiers>+<keycode> exec swaymsg -t send_tick <message>`, so sway
// swallows the key and sends a tick that this process reads on its tap thread, from a second IPC
// connection subscribed to tick events; each message names this process's own random token, the
// key and its flags. The bindings exist while the tap runs and are removed when it stops (and
// before the process ends). A key that the shell does not take after all (the tap is paused, or
// the key is the shell's own) is sent on to the application through the key poster.
//
// The bound chords are kept in a file in $XDG_RUNTIME_DIR while they exist, so that a run that
// was killed outright leaves nothing bound: the next start unbinds what that file names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/key_table.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/wayland/virtual_keyboard.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class SwayKeyTapService : public KeyTapService, public BindingGate {
 public:
  explicit SwayKeyTapService(const linux_x11::KeyTable& keys);
  ~SwayKeyTapService() override;
  SwayKeyTapService(const SwayKeyTapService&) = delete;
  SwayKeyTapService& operator=(const SwayKeyTapService&) = delete;

  // What sends on a key the shell did not take: (XKB keycode, shell flags).
  void setPassOn(std::function<void(uint32_t, uint64_t)> passOn) { passOn_ = std::move(passOn); }

  bool start(const std::string& threadName, std::function<bool(const KeyEvent&)> handle) override;
  void reenable() override {}
  void stop() override;
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) override;

  void lift(uint32_t keycode, uint64_t flags) override;
  void restore() override;
  std::set<uint32_t> plainKeycodes() override;

  // The sway name of a chord: "Ctrl+Mod1+65" (modifiers by role, keycode).
  static std::string chordName(uint32_t keycode, uint64_t flags);

  struct Events;

 private:
  struct Chord {
    int64_t virtualKey;
    uint64_t flags;
    uint32_t keycode;
  };
  // Binds what is wanted and not bound, unbinds what is bound and no longer wanted.
  void applyLocked();
  // Unbinds what a run that did not end in order left bound.
  void unbindLeftovers();
  // Writes the bound chords to the journal, or removes it when there are none.
  void writeJournal();
  std::string bindCommand(const std::string& name, const Chord& chord) const;

  const linux_x11::KeyTable& keys_;
  std::string token_;
  std::function<void(uint32_t, uint64_t)> passOn_;
  std::mutex mutex_;
  SwayIpc commands_;
  bool running_ = false;
  std::map<std::string, Chord> wanted_;  // by chord name
  std::set<std::string> bound_;
  std::set<std::string> lifted_;
  std::shared_ptr<Events> events_;
  std::string journal_;
};

}  // namespace vantrel::platform::linux_wayland
