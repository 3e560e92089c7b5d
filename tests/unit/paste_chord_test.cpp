#include "platform/linux/paste_chord.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace vantrel::platform::linux_x11 {
namespace {

// The window's class chooses the paste style, and says whether the terminal may ask before it
// pastes several lines.
TEST(PasteChordTest, WindowClassChoosesTheStyle) {
  struct Case {
    const char* instance;
    const char* windowClass;
    PasteStyle style;
    bool asksBeforeLines = false;
  };
  const Case cases[] = {
      {"xterm", "XTerm", PasteStyle::selectionTerminal, false},
      {"uxterm", "UXTerm", PasteStyle::selectionTerminal, false},
      {"urxvt", "URxvt", PasteStyle::selectionTerminal, false},
      {"XTERM", "", PasteStyle::selectionTerminal, false},
      {"xfce4-terminal", "Xfce4-terminal", PasteStyle::terminal, true},
      {"gnome-terminal-server", "Gnome-terminal", PasteStyle::terminal, false},
      {"konsole", "konsole", PasteStyle::terminal, false},
      {"Alacritty", "Alacritty", PasteStyle::terminal, false},
      {"", "kitty", PasteStyle::terminal, true},
      {"tilix", "Tilix", PasteStyle::terminal, true},
      // Wayland clients by their application id, as either name.
      {"foot", "foot", PasteStyle::terminal, false},
      {"org.kde.konsole", "org.kde.konsole", PasteStyle::terminal, false},
      {"org.gnome.Terminal", "org.gnome.Terminal", PasteStyle::terminal, false},
      {"com.mitchellh.ghostty", "com.mitchellh.ghostty", PasteStyle::terminal, true},
      {"com.gexperts.Tilix", "com.gexperts.Tilix", PasteStyle::terminal, true},
      {"mousepad", "Mousepad", PasteStyle::editor, false},
      {"featherpad", "FeatherPad", PasteStyle::editor, false},
      {"gnome-text-editor", "org.gnome.TextEditor", PasteStyle::editor, false},
      {"chromium", "Chromium", PasteStyle::editor, false},
      // Names are whole names, not parts of one.
      {"xtermish", "Xtermish", PasteStyle::editor, false},
      {"my-terminal-notes", "Notes", PasteStyle::editor, false},
      {"", "", PasteStyle::editor, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pasteStyleFor(c.instance, c.windowClass), c.style)
        << c.instance << " / " << c.windowClass;
    EXPECT_EQ(asksBeforePastingLines(c.instance, c.windowClass), c.asksBeforeLines)
        << c.instance << " / " << c.windowClass;
  }
}

// A layout's current group: keycode -> (keysym without Shift, keysym with Shift). Control
// changes no level here.
using Layout = std::map<unsigned, std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kCyrillicEm = 0x6cd;
constexpr uint32_t kCyrillicEmCapital = 0x6ed;
constexpr uint32_t kK = 0x6b;
constexpr uint32_t kKCapital = 0x4b;
constexpr uint32_t kPeriod = 0x2e;
constexpr uint32_t kGreater = 0x3e;
constexpr uint32_t kControlL = 0xffe3;

// Evdev keycodes: 37 Control_L, 55 the V key, 60 the period key, 118 Insert.
const Layout kUs = {{37, {kControlL, kControlL}},
                    {55, {kKeysymLowerV, kKeysymUpperV}},
                    {60, {kPeriod, kGreater}},
                    {118, {kKeysymInsert, kKeysymInsert}}};
const Layout kDvorak = {{37, {kControlL, kControlL}},
                        {55, {kK, kKCapital}},
                        {60, {kKeysymLowerV, kKeysymUpperV}},
                        {118, {kKeysymInsert, kKeysymInsert}}};
const Layout kRussian = {{37, {kControlL, kControlL}},
                         {55, {kCyrillicEm, kCyrillicEmCapital}},
                         {118, {kKeysymInsert, kKeysymInsert}}};
const Layout kRussianWithoutInsert = {{55, {kCyrillicEm, kCyrillicEmCapital}}};

KeysymAt keysymsOf(const Layout& layout) {
  return [&layout](unsigned keycode, bool shift, bool) -> uint32_t {
    auto it = layout.find(keycode);
    if (it == layout.end()) return 0;
    return shift ? it->second.second : it->second.first;
  };
}

TEST(PasteChordTest, ChordIsFoundByKeysymInTheLayout) {
  struct Case {
    const char* what;
    const Layout* layout;
    PasteStyle style;
    std::string chord;  // empty: none
    unsigned keycode;
    bool fromPrimary;
  };
  const Case cases[] = {
      {"us editor", &kUs, PasteStyle::editor, "Ctrl+V", 55, false},
      {"us terminal", &kUs, PasteStyle::terminal, "Ctrl+Shift+V", 55, false},
      {"us xterm", &kUs, PasteStyle::selectionTerminal, "Shift+Insert", 118, true},
      // The key that types v, not the V key's position.
      {"dvorak editor", &kDvorak, PasteStyle::editor, "Ctrl+V", 60, false},
      {"dvorak terminal", &kDvorak, PasteStyle::terminal, "Ctrl+Shift+V", 60, false},
      // No Latin v: editors paste the clipboard with Shift+Insert, terminals PRIMARY.
      {"ru editor", &kRussian, PasteStyle::editor, "Shift+Insert", 118, false},
      {"ru terminal", &kRussian, PasteStyle::terminal, "Shift+Insert", 118, true},
      {"ru xterm", &kRussian, PasteStyle::selectionTerminal, "Shift+Insert", 118, true},
      {"no key at all", &kRussianWithoutInsert, PasteStyle::editor, "", 0, false},
  };
  for (const Case& c : cases) {
    const auto chosen = choosePasteChord(c.style, 8, 255, keysymsOf(*c.layout));
    if (c.chord.empty()) {
      EXPECT_FALSE(chosen) << c.what;
      continue;
    }
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->chord.name, c.chord) << c.what;
    EXPECT_EQ(chosen->keycode, c.keycode) << c.what;
    EXPECT_EQ(chosen->chord.fromPrimary, c.fromPrimary) << c.what;
    // The modifiers the name says are the ones held.
    EXPECT_EQ(chosen->chord.control, c.chord.find("Ctrl") != std::string::npos) << c.what;
    EXPECT_EQ(chosen->chord.shift, c.chord.find("Shift") != std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace vantrel::platform::linux_x11
