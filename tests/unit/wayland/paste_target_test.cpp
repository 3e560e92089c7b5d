#include "platform/linux/wayland/paste_target.h"

#include "platform/linux/wayland/sway_ipc.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel::platform::linux_wayland {
namespace {

using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

Keymap keymapOf(const char* layout, const char* variant = "") {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", layout, variant, nullptr};
  return Keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
                xkb_keymap_unref);
}

// The application in front and the user's keymap choose the chord and its key; a chord that
// pastes PRIMARY says so, since the poster must lend PRIMARY before it (or send nothing).
TEST(WaylandPasteTest, ApplicationAndKeymapChooseTheChord) {
  const Keymap us = keymapOf("us");
  const Keymap dvorak = keymapOf("us", "dvorak");
  const Keymap russian = keymapOf("ru");
  ASSERT_TRUE(us && dvorak && russian);
  struct Case {
    std::optional<FrontApp> app;
    xkb_keymap* keymap;
    std::string chord;  // empty: none
    unsigned keycode;
    std::string log;
    bool fromPrimary = false;
  };
  const FrontApp foot{"foot", "foot"};
  const FrontApp xterm{"xterm", "XTerm"};  // under Xwayland
  const Case cases[] = {
      {foot, us.get(), "Ctrl+Shift+V", 55, "붙여넣기 키 Ctrl+Shift+V — foot"},
      {FrontApp{"org.kde.konsole", "org.kde.konsole"}, us.get(), "Ctrl+Shift+V", 55, ""},
      {FrontApp{"com.mitchellh.ghostty", "com.mitchellh.ghostty"}, us.get(), "Ctrl+Shift+V", 55,
       ""},
      {FrontApp{"mousepad", "mousepad"}, us.get(), "Ctrl+V", 55, "붙여넣기 키 Ctrl+V — mousepad"},
      {std::nullopt, us.get(), "Ctrl+V", 55, "붙여넣기 키 Ctrl+V — -"},
      // The key that types v in the layout, not the V key's place.
      {foot, dvorak.get(), "Ctrl+Shift+V", 60, ""},
      // No Latin v: editors paste the clipboard with Shift+Insert; a terminal's Shift+Insert
      // pastes PRIMARY.
      {FrontApp{"mousepad", "mousepad"}, russian.get(), "Shift+Insert", 118,
       "붙여넣기 키 Shift+Insert — mousepad"},
      {foot, russian.get(), "Shift+Insert", 118, "붙여넣기 키 Shift+Insert (PRIMARY) — foot", true},
      // A terminal that pastes only PRIMARY gets Shift+Insert from it, never another
      // terminal's chord, which pastes nothing there.
      {xterm, us.get(), "Shift+Insert", 118, "붙여넣기 키 Shift+Insert (PRIMARY) — XTerm", true},
      {xterm, russian.get(), "Shift+Insert", 118, "", true},
      {foot, nullptr, "", 0, "붙여넣기 키가 자판에 없음 — foot"},
  };
  for (const Case& c : cases) {
    const std::string what = (c.app ? c.app->shown() : "-") + " " + std::to_string(c.keycode);
    const WaylandPaste paste = chooseWaylandPaste(c.app, c.keymap);
    if (!c.log.empty()) {
      EXPECT_EQ(pasteLogLine(paste), c.log) << what;
    }
    if (c.chord.empty()) {
      EXPECT_FALSE(paste.chosen) << what;
      continue;
    }
    ASSERT_TRUE(paste.chosen) << what;
    EXPECT_EQ(paste.chosen->chord.name, c.chord) << what;
    EXPECT_EQ(paste.chosen->keycode, c.keycode) << what;
    EXPECT_EQ(paste.fromPrimary(), c.fromPrimary) << what;
  }
  // Where PRIMARY cannot be lent, the log says that nothing was pasted, and where.
  EXPECT_EQ(unlentLogLine(chooseWaylandPaste(xterm, us.get())),
            "PRIMARY를 빌리지 못해 붙여넣지 않음 — XTerm");
}

// sway's tree names a Wayland client by its app_id and an Xwayland window (app_id null) by its
// WM_CLASS, as sway 1.7 reports them.
TEST(WaylandPasteTest, SwayTreeNamesTheFocusedApplication) {
  const auto tree = [](const std::string& focused) {
    return R"({"id": 1, "type": "root", "nodes": [{"id": 2, "type": "workspace", "nodes": [)"
           R"({"id": 3, "pid": 10, "app_id": "mousepad", "focused": false, "nodes": []}, )" +
           focused + "]}]}";
  };
  const auto foot = focusedWindow(
      tree(R"({"id": 4, "pid": 11, "app_id": "foot", "shell": "xdg_shell", "focused": true})"));
  const auto xterm = focusedWindow(
      tree(R"({"id": 5, "pid": 12, "app_id": null, "shell": "xwayland", "focused": true, )"
           R"("window_properties": {"class": "XTerm", "instance": "xterm", "title": "sh"}})"));
  ASSERT_TRUE(foot && xterm);
  const auto footApp = frontAppOf(*foot);
  const auto xtermApp = frontAppOf(*xterm);
  ASSERT_TRUE(footApp && xtermApp);
  EXPECT_EQ(footApp->instance, "foot");
  EXPECT_EQ(footApp->windowClass, "foot");
  EXPECT_EQ(xtermApp->instance, "xterm");
  EXPECT_EQ(xtermApp->windowClass, "XTerm");
  EXPECT_FALSE(frontAppOf(SwayWindow{}));
}

}  // namespace
}  // namespace vantrel::platform::linux_wayland
