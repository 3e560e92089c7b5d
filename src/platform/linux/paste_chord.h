// Which keys paste the clipboard into the application in front.
//
// Applications do not agree on the paste chord:
//
//   what the window is                          chord              what it pastes
//   an editor, a browser, any other application Control+V          CLIPBOARD
//   a terminal of today (VTE, Qt, kitty, ...)   Control+Shift+V    CLIPBOARD
//   xterm and its kin (rxvt, Eterm, ...)        Shift+Insert       PRIMARY
//
// and Shift+Insert pastes in every one of them: CLIPBOARD in editors and browsers (GTK, Qt,
// Chromium bind it as a second paste key), PRIMARY in terminals. So the window's class chooses a
// list of chords, best first, and the first one whose key the current keyboard layout has (in
// its current group, with the chord's modifiers) is sent: Control+V where the layout types a
// Latin v, else Shift+Insert, which every layout has. A chord that pastes PRIMARY needs the text
// lent to PRIMARY for the moment of the paste.
//
// This file holds the choice alone, apart from X: the layout is asked through a function.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel::platform::linux_x11 {

// X keysyms of the chords' keys.
inline constexpr uint32_t kKeysymLowerV = 0x0076;
inline constexpr uint32_t kKeysymUpperV = 0x0056;
inline constexpr uint32_t kKeysymInsert = 0xFF63;

// How an application pastes from the keyboard.
enum class PasteStyle {
  editor,             // Control+V
  terminal,           // Control+Shift+V
  selectionTerminal,  // Shift+Insert, from PRIMARY only
};

// The style of a window with this WM_CLASS (instance and class names, compared without regard
// to case); an unknown window is an editor. A Wayland application's id serves as either name.
PasteStyle pasteStyleFor(std::string_view instance, std::string_view windowClass);

// Whether a window with this WM_CLASS is a terminal that may ask the user before it pastes text
// of several lines (its own prompt against pasted commands, on by default): xfce4-terminal asks
// for any line feed, whatever the program in it; kitty, Tilix and Ghostty ask under conditions
// of their own (the program in it, the text, their settings).
bool asksBeforePastingLines(std::string_view instance, std::string_view windowClass);

struct PasteChord {
  uint32_t keysym;  // what the key must type with the chord's modifiers
  bool control;     // X's Control (the shell's Command)
  bool shift;
  bool fromPrimary;  // the target pastes PRIMARY with it
  const char* name;  // for the debug log
};

// The chords that paste in an application of `style`, best first.
std::span<const PasteChord> pasteChords(PasteStyle style);

// What the key `keycode` types in the layout's current group with Shift and/or Control held;
// 0 when it types nothing there.
using KeysymAt = std::function<uint32_t(unsigned keycode, bool shift, bool control)>;

struct ChosenChord {
  PasteChord chord;
  unsigned keycode;
};

// The first of `chords` whose keysym some key in `firstKeycode`..`lastKeycode` types (the lowest
// such keycode); none when the layout has none of them.
std::optional<ChosenChord> choosePasteChord(std::span<const PasteChord> chords,
                                            unsigned firstKeycode, unsigned lastKeycode,
                                            const KeysymAt& keysymAt);
// The same for the chords of `style`.
std::optional<ChosenChord> choosePasteChord(PasteStyle style, unsigned firstKeycode,
                                            unsigned lastKeycode, const KeysymAt& keysymAt);

// Lends the PRIMARY selection to one paste from it: terminals of the xterm kind paste only
// PRIMARY from the keyboard. The X selection on X11, the primary selection under Wayland (which
// Xwayland hands on to X clients as PRIMARY).
class PrimaryLender {
 public:
  virtual ~PrimaryLender() = default;
  // Keeps what PRIMARY holds and serves the clipboard's text as PRIMARY instead. False, with
  // PRIMARY untouched, when the clipboard holds no text or what PRIMARY holds could not be read.
  // Only a read by the program that made the X window `reader` counts for `waitPrimaryRead`
  // (others read a new PRIMARY too, an input method's clipboard history for one); 0, or where
  // readers have no X window: any read. Off the main thread.
  virtual bool lendPrimary(uint64_t reader) = 0;
  // True once an application was served the lent text, waiting at most `seconds` for that.
  virtual bool waitPrimaryRead(double seconds) = 0;
  // PRIMARY holds its earlier text again (nothing, when it had none), unless another owner took
  // it meanwhile. Off the main thread.
  virtual void returnPrimary() = 0;
};

}  // namespace vantrel::platform::linux_x11
