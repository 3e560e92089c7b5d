// Keys in the form KDE's global shortcut service takes them: a Qt key code with Qt's modifier
// bits, one integer per shortcut.
#pragma once

#include <cstdint>

namespace vantrel::platform::linux_wayland {

// The Qt key of an XKB keysym (a letter as its capital); 0 for a keysym without one here.
int qtKey(uint32_t keysym);

// Qt's modifier bits for the shell's flags, by role: Command is Ctrl, Control is Meta, Option is
// Alt.
int qtModifiers(uint64_t flags);

}  // namespace vantrel::platform::linux_wayland
