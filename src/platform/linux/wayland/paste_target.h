// The paste chord under Wayland: the application in front by its name (its application id, or
// an Xwayland window's WM_CLASS), the chord paste_chord.h chooses for it, and that chord's key
// in the user's own keymap.
//
// A terminal that pastes only PRIMARY from the keyboard (the xterm kind, under Xwayland) gets
// Shift+Insert, which pastes whatever PRIMARY holds: the poster lends PRIMARY the clipboard's
// text for that paste (data_control.h) and sends nothing where it cannot, since no other chord
// pastes there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/paste_chord.h"

struct xkb_keymap;

namespace vantrel::platform::linux_wayland {

// The application in front by name: for a Wayland client its application id as both names, for
// an Xwayland window its WM_CLASS.
struct FrontApp {
  std::string instance;
  std::string windowClass;
  // The name the log shows.
  const std::string& shown() const { return windowClass.empty() ? instance : windowClass; }
};

// Asks the compositor which application is in front; none when it cannot tell. Off the main
// thread.
using FrontAppSource = std::function<std::optional<FrontApp>()>;

struct WaylandPaste {
  // The chord and its XKB keycode; none when the keymap has no key for any chord the target
  // takes.
  std::optional<linux_x11::ChosenChord> chosen;
  // The application's name for the log, "-" when unknown.
  std::string target = "-";
  // Whether the chord pastes PRIMARY, which must be lent the text first.
  bool fromPrimary() const { return chosen && chosen->chord.fromPrimary; }
};

// The chord for `app` (an editor when unknown) with its key in the first group of `keymap`
// (modifier keys never taken); none without a keymap.
WaylandPaste chooseWaylandPaste(const std::optional<FrontApp>& app, xkb_keymap* keymap);

// The debug log's line for a chord sent: "붙여넣기 키 <chord> — <target>", with " (PRIMARY)"
// after a chord that pastes PRIMARY; for no chord, that the keymap has none.
std::string pasteLogLine(const WaylandPaste& paste);
// The debug log's line for a paste not sent because PRIMARY could not be lent.
std::string unlentLogLine(const WaylandPaste& paste);

// The shell's modifier flags of `chord` (Command for X's Control, Shift).
uint64_t chordFlags(const linux_x11::PasteChord& chord);
// Presses and releases `paste`'s chosen key with its modifiers through `sendKey` (XKB keycode,
// down, flags; true once sent); true once both went out. A chord must be chosen.
bool pressChosenChord(
    const WaylandPaste& paste,
    const std::function<bool(uint32_t keycode, bool down, uint64_t flags)>& sendKey);

enum class PasteSent { sent, notSent, notLent };

// Sends `paste`'s chord with `send` (true once its keys went out). A chord that pastes PRIMARY is
// sent only once `lender` (may be null) lent it the clipboard's text, and PRIMARY is the user's
// again afterwards: once the application read it (waiting at most a second) and a moment more.
// Off the main thread: the lending waits for the clipboard's owner.
PasteSent sendPasteChord(const WaylandPaste& paste, linux_x11::PrimaryLender* lender,
                         const std::function<bool()>& send);

}  // namespace vantrel::platform::linux_wayland
