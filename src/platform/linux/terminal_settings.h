// What a terminal's own settings say about pasting, read and never changed.
#pragma once

#include <string_view>

namespace vantrel::platform::linux_x11 {

// Whether the terminal named so (WM_CLASS instance and class, or a Wayland application id as
// either) had its prompt before a paste of several lines switched off by the user. Only
// xfce4-terminal keeps that where it can be read; false for every other terminal. Blocks on the
// session bus for a moment: off the main thread.
bool linesPromptOff(std::string_view instance, std::string_view windowClass);

}  // namespace vantrel::platform::linux_x11
