// Synthetic keys on Wayland through zwp_virtual_keyboard_v1, on a connection of its own.
//
// Chords (the paste chord, Tab, Return) are sent with the keycodes of the user's own keymap,
// which the poster learns from the seat's wl_keyboard (a made-up keymap would make toolkits
// ignore the chord); the modifiers are set with the keyboard's modifiers request, exactly as the
// event's flags say. Text is typed through keymaps made for it (typing_keymap.h), each upload
// followed by a modifiers(0) event so that the compositor switches the seat to this keyboard
// before the first key. Nothing global is remapped: the keymaps belong to this keyboard alone.
//
// The paste chord is the one the application in front takes (paste_target.h), asked of the
// compositor once per shot, with its key in the user's keymap. A chord that pastes PRIMARY (the
// xterm kind's Shift+Insert) is sent only while PRIMARY is lent the clipboard's text.
//
// The compositor's own bindings see these keys too; `BindingGate` lifts a bound chord while the
// poster sends it and keeps typed text off keycodes bound without a modifier.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/linux/key_table.h"
#include "platform/linux/wayland/paste_target.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class BindingGate {
 public:
  virtual ~BindingGate() = default;
  // The chord (XKB keycode, shell flags) is about to be sent: let it reach the application.
  virtual void lift(uint32_t keycode, uint64_t flags) = 0;
  // Lets every bound chord reach the application (while text is typed), where the compositor
  // would take keys typed with the modifiers of a chord; nothing where it would not.
  virtual void liftAll() {}
  // Binds again what `lift` and `liftAll` let go of.
  virtual void restore() = 0;
  // XKB keycodes bound without any modifier.
  virtual std::set<uint32_t> plainKeycodes() = 0;
};

class WaylandKeyPoster : public KeyPoster {
 public:
  // Connects to the compositor; `keys` and `gate` (may be null) outlive the poster.
  WaylandKeyPoster(const linux_x11::KeyTable& keys, BindingGate* gate);
  ~WaylandKeyPoster() override;
  WaylandKeyPoster(const WaylandKeyPoster&) = delete;
  WaylandKeyPoster& operator=(const WaylandKeyPoster&) = delete;

  // Whether the compositor gave this process a virtual keyboard.
  bool available() const;
  // As the process ends: a text being typed stops before its next key, a held key is let go of,
  // and nothing is sent afterwards.
  void shutDown(std::chrono::milliseconds bound);

  // The session's modifiers are not visible to a Wayland client without the focus: none. None
  // are needed: the compositor sends each keyboard's keys with that keyboard's own modifiers,
  // so a modifier the user still holds on another keyboard does not combine with these keys.
  uint64_t modifierFlags() override { return 0; }
  bool postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData) override;
  bool typeText(const std::u16string& text, int64_t userData) override;
  // Presses and lets go of a chord the compositor's binding took from the application, with the
  // binding lifted, so that it reaches the application after all.
  bool replay(uint32_t keycode, uint64_t flags);
  // The chord the application in front takes, in the user's keymap.
  bool postPaste(int64_t userData) override;
  // Asks which application is in front now; a `postPaste` soon after takes its chord.
  void readyPaste() override;
  // The application in front by name: the terminals known to ask before pasting several lines.
  std::optional<std::string> asksBeforePastingLines() override;

  // Where the poster asks which application is in front; set before the first shot. Without it
  // every application is taken for an editor (Control+V).
  void setFrontApp(FrontAppSource source) { frontApp_ = std::move(source); }
  // What lends PRIMARY to a paste from it; without it such a paste is not sent. Outlives the
  // poster.
  void setPrimaryLender(linux_x11::PrimaryLender* lender) { lender_ = lender; }

  struct Connection;

 private:
  bool sendChordKey(uint32_t keycode, bool down, uint64_t flags);
  std::optional<FrontApp> frontApp() const;

  const linux_x11::KeyTable& keys_;
  BindingGate* gate_;
  std::timed_mutex mutex_;
  std::atomic<bool> abandon_{false};
  std::unique_ptr<Connection> wl_;
  FrontAppSource frontApp_;
  linux_x11::PrimaryLender* lender_ = nullptr;
  // What `readyPaste` found, for the `postPaste` that follows it; under `mutex_`.
  struct ReadyPaste {
    std::chrono::steady_clock::time_point at;
    std::optional<FrontApp> app;
  };
  std::optional<ReadyPaste> ready_;
};

}  // namespace vantrel::platform::linux_wayland
