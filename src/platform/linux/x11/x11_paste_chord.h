// The paste chord on X: the window in front by its WM_CLASS, the chord's key in the current
// keyboard layout (paste_chord.h says which chord).
#pragma once

#include <optional>
#include <string>

#include "platform/linux/paste_chord.h"

// Xlib's types, declared here so that this header does not pull in Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace vantrel::platform::linux_x11 {

struct WindowClass {
  std::string instance;
  std::string windowClass;
};

// The WM_CLASS of the window that has the keyboard: `active` (the window manager's active
// window, 0 when there is none), else the input focus or the nearest of its ancestors that has
// one. None when no such window has a WM_CLASS.
std::optional<WindowClass> focusedWindowClass(Display* display, XID active);

// The chord that pastes into an application of `style`, with its key in the keyboard layout as
// it is now (the current group; modifier keys are never taken). None when the layout has no key
// for any of the style's chords.
std::optional<ChosenChord> findPasteChord(Display* display, PasteStyle style);

}  // namespace vantrel::platform::linux_x11
