// Keymaps that type text exactly through a virtual keyboard.
//
// A virtual keyboard sends keycodes and brings its own keymap. To type any character, the text's
// distinct characters each get a keycode of their own in a keymap made for the text, whose only
// level is the character's keysym; the keys are then pressed with no modifier in effect. A text
// with more distinct characters than free keycodes is typed in parts, one keymap each.
//
// Keycodes that the shell's own hotkeys bind without a modifier are never used: a press of one
// would be taken by the compositor as the hotkey.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel::platform::linux_wayland {

// The name every typing keymap carries, so that a client can tell it from a user's keymap.
inline constexpr const char* kTypingKeymapName = "vantrel-typing";

// The keysym that types `codePoint`: Return for a line break, Tab for a tab, else the character's
// own keysym; none (0) for what no keysym types (a surrogate, NUL).
uint32_t keysymFor(char32_t codePoint);

// One part of a typed text: a keymap (XKB text) and the XKB keycodes to press, in order.
struct TypingPart {
  std::string keymap;
  std::vector<uint32_t> keycodes;
};

// The parts that type `keysyms` in order, no keycode of `avoid` used; empty for no keysyms.
std::vector<TypingPart> planTyping(const std::vector<uint32_t>& keysyms,
                                   const std::set<uint32_t>& avoid);

// Code points of UTF-16 text; a lone surrogate reads as U+FFFD.
std::u32string codePoints(const std::u16string& text);

}  // namespace vantrel::platform::linux_wayland
