// Synthetic keys under KDE Plasma through org_kde_kwin_fake_input, which sends keycodes only.
//
// KWin grants the interface only to a program that a desktop entry names with
// `X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input`. Chords are sent as the keys of the user's
// layout, modifier keys pressed around them. Typed text goes as keys where the user's keymap
// (learnt from the seat's keyboard) types every character exactly, at its first or shifted
// level; a text with any other character is pasted whole (clipboard, then the paste chord),
// waiting until it was read, and the log says so. Pastes use the chord the application in front
// takes (paste_target.h; the window tracker's KWin script names it), with its key in the first
// group of the user's keymap; one that pastes PRIMARY is sent only while the clipboard lends
// PRIMARY the text. A Control, Alt, Shift or Meta the user still holds from the hotkey
// is let go of before the shot's keys, since KWin's one keyboard state would combine it with them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/key_table.h"
#include "platform/linux/wayland/data_control.h"
#include "platform/linux/wayland/paste_target.h"
#include "platform/linux/wayland/virtual_keyboard.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class KwinKeyPoster : public KeyPoster {
 public:
  // `clipboard` (may be null: nothing is pasted) and `gate` (may be null) outlive the poster.
  KwinKeyPoster(const linux_x11::KeyTable& keys, DataControlPasteboard* clipboard,
                BindingGate* gate);
  ~KwinKeyPoster() override;
  KwinKeyPoster(const KwinKeyPoster&) = delete;
  KwinKeyPoster& operator=(const KwinKeyPoster&) = delete;

  bool available() const;
  void shutDown(std::chrono::milliseconds bound);

  // KWin 5.27 tells a client without the keyboard focus nothing of the modifiers held: its
  // key-state protocol carries the lock keys only, and kglobalaccel's release signal comes when
  // the shortcut's key goes up, not its modifiers. So nothing is waited for here; instead the
  // poster lets go of modifiers still held before a shot's keys (see the .cpp).
  uint64_t modifierFlags() override { return 0; }
  bool postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData) override;
  bool typeText(const std::u16string& text, int64_t userData) override;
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

  struct Connection;

 private:
  bool sendChordKey(uint32_t keycode, bool down, uint64_t flags);
  // Sends the paste chord for `app`; under `mutex_`.
  bool sendPaste(const std::optional<FrontApp>& app);
  bool paste(const std::string& text);
  std::optional<FrontApp> frontApp() const;

  const linux_x11::KeyTable& keys_;
  DataControlPasteboard* clipboard_;
  BindingGate* gate_;
  std::timed_mutex mutex_;
  std::atomic<bool> abandon_{false};
  std::unique_ptr<Connection> wl_;
  FrontAppSource frontApp_;
  // What `readyPaste` found, for the `postPaste` that follows it; under `mutex_`.
  struct ReadyPaste {
    std::chrono::steady_clock::time_point at;
    std::optional<FrontApp> app;
  };
  std::optional<ReadyPaste> ready_;
};

}  // namespace vantrel::platform::linux_wayland
