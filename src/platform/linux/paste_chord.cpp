#include "platform/linux/paste_chord.h"

#include <algorithm>
#include <cctype>

namespace vantrel::platform::linux_x11 {
namespace {

// Terminals by WM_CLASS name (instance or class) or Wayland application id. Those that paste
// CLIPBOARD with Control+Shift+V; the ones below them paste only PRIMARY from the keyboard, with
// Shift+Insert.
constexpr std::string_view kTerminals[] = {
    "alacritty",
    "com.gexperts.tilix",
    "com.mitchellh.ghostty",
    "cool-retro-term",
    "deepin-terminal",
    "foot",
    "footclient",
    "ghostty",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "konsole",
    "lilyterm",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.gnome.terminal",
    "org.kde.konsole",
    "org.kde.yakuake",
    "org.wezfurlong.wezterm",
    "qterminal",
    "roxterm",
    "sakura",
    "st",
    "st-256color",
    "terminator",
    "terminology",
    "termite",
    "tilda",
    "tilix",
    "xfce4-terminal",
    "yakuake",
};
constexpr std::string_view kSelectionTerminals[] = {
    "aterm", "eterm", "mlterm", "rxvt", "urxvt", "urxvt-unicode", "uxterm", "xterm",
};

// Terminals that may prompt before a paste of several lines.
constexpr std::string_view kLinesAskers[] = {
    "com.gexperts.tilix", "com.mitchellh.ghostty", "ghostty", "kitty", "tilix", "xfce4-terminal",
};

constexpr PasteChord kControlV{kKeysymLowerV, true, false, false, "Ctrl+V"};
constexpr PasteChord kControlShiftV{kKeysymUpperV, true, true, false, "Ctrl+Shift+V"};
// Editors and browsers paste CLIPBOARD with Shift+Insert; terminals paste PRIMARY.
constexpr PasteChord kShiftInsert{kKeysymInsert, false, true, false, "Shift+Insert"};
constexpr PasteChord kShiftInsertPrimary{kKeysymInsert, false, true, true, "Shift+Insert"};

constexpr PasteChord kEditorChords[] = {kControlV, kShiftInsert};
constexpr PasteChord kTerminalChords[] = {kControlShiftV, kShiftInsertPrimary};
constexpr PasteChord kSelectionTerminalChords[] = {kShiftInsertPrimary};

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <size_t N>
bool listed(const std::string_view (&names)[N], std::string_view instance,
            std::string_view windowClass) {
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view name) {
    return sameName(name, instance) || sameName(name, windowClass);
  });
}

}  // namespace

PasteStyle pasteStyleFor(std::string_view instance, std::string_view windowClass) {
  if (listed(kSelectionTerminals, instance, windowClass)) return PasteStyle::selectionTerminal;
  if (listed(kTerminals, instance, windowClass)) return PasteStyle::terminal;
  return PasteStyle::editor;
}

bool asksBeforePastingLines(std::string_view instance, std::string_view windowClass) {
  return listed(kLinesAskers, instance, windowClass);
}

std::span<const PasteChord> pasteChords(PasteStyle style) {
  switch (style) {
    case PasteStyle::terminal:
      return kTerminalChords;
    case PasteStyle::selectionTerminal:
      return kSelectionTerminalChords;
    case PasteStyle::editor:
      break;
  }
  return kEditorChords;
}

std::optional<ChosenChord> choosePasteChord(PasteStyle style, unsigned firstKeycode,
                                            unsigned lastKeycode, const KeysymAt& keysymAt) {
  return choosePasteChord(pasteChords(style), firstKeycode, lastKeycode, keysymAt);
}

std::optional<ChosenChord> choosePasteChord(std::span<const PasteChord> chords,
                                            unsigned firstKeycode, unsigned lastKeycode,
                                            const KeysymAt& keysymAt) {
  for (const PasteChord& chord : chords) {
    for (unsigned keycode = firstKeycode; keycode <= lastKeycode; ++keycode) {
      if (keysymAt(keycode, chord.shift, chord.control) == chord.keysym) {
        return ChosenChord{chord, keycode};
      }
    }
  }
  return std::nullopt;
}

}  // namespace vantrel::platform::linux_x11
