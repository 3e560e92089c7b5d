// Keys between the shell's numbering and X.
//
// Key codes. Bindings and posted keys carry virtual key codes in the shell's own numbering (9 is
// V, 36 Return, 48 Tab, 55 Command, ...). `KeyTable` maps them to X keycodes by physical
// position, from the same keytable.json the page's hotkey recorder reads (rows {mac, code, x11,
// label}; `x11` is the keycode under the evdev keymap), and back.
//
// Modifiers. A shortcut born on the other platform reads on Linux by role, not by position:
//
//   shell flag           held on Linux
//   Command  0x100000    Control
//   Control  0x40000     Super (Mod4 as a rule)
//   Option   0x80000     Alt (Mod1 as a rule)
//   Shift    0x20000     Shift
//
// so the paste chord Command-V is Control-V. Caps Lock and Num Lock never take part.
//
// A posted key whose code is itself a modifier key is sent as the key of the modifier it means:
// Command (55, right 54) as Control_L/Control_R, Control (59, right 62) as Super_L/Super_R,
// Option (58, 61) as Alt and Shift (56, 60) as Shift. The tap, which reports keys the user
// pressed, keeps to physical positions like the recorder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Xlib's connection type, declared here so that this header does not pull in Xlib's macros.
typedef struct _XDisplay Display;

namespace vantrel::platform::linux_x11 {

class KeyTable {
 public:
  KeyTable() { byKeycode_.fill(-1); }

  // Reads the rows of the file at `path`. False when it cannot be read or holds no usable row;
  // rows without a whole-number `mac` or an `x11` keycode in 8..255 are skipped.
  bool load(const std::string& path);
  bool parse(std::string_view json);

  bool empty() const { return count_ == 0; }
  // The X keycode at the physical position of `virtualKey`.
  std::optional<unsigned> keycode(int64_t virtualKey) const;
  // The virtual key code of the key at X keycode `keycode`.
  std::optional<int64_t> virtualKey(unsigned keycode) const;
  // The X keycode a posted `virtualKey` is sent as (modifier keys by meaning, above).
  std::optional<unsigned> postedKeycode(int64_t virtualKey) const;

 private:
  static constexpr int64_t kLargestVirtualKey = 255;
  std::array<int, kLargestVirtualKey + 1> byVirtualKey_{};  // 0: none
  std::array<int64_t, 256> byKeycode_{};                    // -1: none
  int count_ = 0;
};

// Which X modifier bits hold the four roles on this server.
struct ModifierBits {
  unsigned shift = 1u << 0;
  unsigned capsLock = 1u << 1;
  unsigned control = 1u << 2;
  unsigned alt = 1u << 3;      // Mod1
  unsigned numLock = 1u << 4;  // Mod2
  unsigned super = 1u << 6;    // Mod4

  // The four roles' bits together.
  unsigned relevant() const { return shift | control | alt | super; }
  // The shell's flags for an X modifier state; the lock bits are ignored.
  uint64_t flags(unsigned state) const;
  // The X modifier state for the shell's flags.
  unsigned state(uint64_t flags) const;
};

// Reads the roles from the server's modifier mapping; a role no key serves keeps its usual bit.
ModifierBits readModifierBits(Display* display);

// X errors of the shell's own connections.
//
// Xlib reports errors through one handler for the whole process. The first `watchErrors`
// installs a handler that counts the errors of the connections it watches and hands every other
// error to the handler installed before it; make that first call on the main thread, where the
// toolkit sets and restores its own handler.
void watchErrors(Display* display);
void unwatchErrors(Display* display);
// Errors reported on `display` since it was watched.
unsigned long errorCount(Display* display);

}  // namespace vantrel::platform::linux_x11
