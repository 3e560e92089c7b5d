#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/wayland/kde_keys.h"
#include "platform/linux/wayland/session.h"
#include "platform/linux/wayland/typing_keymap.h"

namespace vantrel::platform::linux_wayland {
namespace {

const std::set<std::string> kSwayGlobals = {"wl_seat", "zwlr_layer_shell_v1",
                                            "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1"};
const std::set<std::string> kKwinGlobals = {"wl_seat", "zwlr_layer_shell_v1",
                                            "zwlr_data_control_manager_v1", "org_kde_plasma_shell"};
const std::set<std::string> kWestonGlobals = {"wl_seat", "wl_compositor"};

SessionOffer offer(std::string requested, std::string wayland, std::string x11, bool reached,
                   std::set<std::string> globals, bool sway = false, bool kde = false,
                   std::set<std::string> portals = {}) {
  return SessionOffer{std::move(requested),
                      std::move(wayland),
                      std::move(x11),
                      reached,
                      std::move(globals),
                      sway,
                      kde,
                      std::move(portals)};
}

TEST(WaylandSession, ChoosesTheBackendFromTheEnvironmentAndTheCompositor) {
  struct Case {
    SessionOffer offer;
    Backend expected;
  };
  const std::vector<Case> cases = {
      {offer("", "", ":0", false, {}), Backend::x11},
      {offer("", "wayland-1", ":0", true, kSwayGlobals, true), Backend::wayland},
      {offer("", "wayland-1", ":0", true, kKwinGlobals), Backend::wayland},
      // GNOME-like: no layer shell, no data control, Xwayland present.
      {offer("", "wayland-1", ":0", true, kWestonGlobals), Backend::x11},
      // Nothing to fall back on.
      {offer("", "wayland-1", "", true, kWestonGlobals), Backend::wayland},
      {offer("", "wayland-1", ":0", false, {}), Backend::x11},
      {offer("x11", "wayland-1", ":0", true, kSwayGlobals, true), Backend::x11},
      {offer("wayland", "", ":0", false, {}), Backend::wayland},
      {offer("wayland", "wayland-1", ":0", true, kWestonGlobals), Backend::wayland},
      // An unknown value is ignored, and said so.
      {offer("mir", "wayland-1", ":0", true, kSwayGlobals, true), Backend::wayland},
  };
  for (const auto& c : cases) {
    const BackendChoice choice = chooseBackend(c.offer);
    EXPECT_EQ(choice.backend, c.expected) << "requested '" << c.offer.requested << "' wayland '"
                                          << c.offer.waylandDisplay << "': " << choice.reason;
    EXPECT_FALSE(choice.reason.empty());
  }
  EXPECT_NE(chooseBackend(offer("mir", "wayland-1", ":0", true, kSwayGlobals, true))
                .reason.find("VANTREL_BACKEND=mir is not known"),
            std::string::npos);
}

TEST(WaylandSession, ReportsEachMissingCapabilityWithItsReason) {
  const auto sway = assessCapabilities(offer("", "wayland-1", "", true, kSwayGlobals, true));
  EXPECT_EQ(capabilityReport(sway),
            "vantrel: Wayland session; everything works; working: overlay (layer shell), "
            "hotkeys (sway IPC bindings), typing (virtual keyboard), paste (data control and "
            "virtual keyboard), clipboard (data control), caret (AT-SPI and sway IPC)\n");
  EXPECT_EQ(capabilityMenuLine(sway), "");

  // KDE Plasma whose desktop entry does not grant fake input to this program.
  const auto ungranted =
      assessCapabilities(offer("", "wayland-1", "", true, kKwinGlobals, false, true));
  EXPECT_EQ(
      capabilityMenuLine(ungranted),
      "⚠️ Wayland에서 안 됨: 타자 (org_kde_kwin_fake_input not granted (the desktop "
      "entry "
      "lacks X-KDE-Wayland-Interfaces)), 붙여넣기 (org_kde_kwin_fake_input not granted (the "
      "desktop entry lacks X-KDE-Wayland-Interfaces))");
  auto granted = kKwinGlobals;
  granted.insert("org_kde_kwin_fake_input");
  EXPECT_EQ(
      capabilityReport(assessCapabilities(offer("", "wayland-1", "", true, granted, false, true))),
      "vantrel: Wayland session; everything works; working: overlay (layer shell), hotkeys (KDE "
      "global shortcuts), typing (KDE fake input, the layout's characters; other texts pasted), "
      "paste (data control and KDE fake input), clipboard (data control), caret (AT-SPI and a "
      "KWin script)\n");

  const auto weston = assessCapabilities(offer("", "wayland-1", "", true, kWestonGlobals));
  EXPECT_EQ(
      capabilityReport(weston),
      "vantrel: Wayland session; missing: overlay (no zwlr_layer_shell_v1), hotkeys (no "
      "sway IPC or KDE global shortcuts), typing (no zwp_virtual_keyboard_manager_v1), paste (no "
      "zwp_virtual_keyboard_manager_v1), clipboard (no zwlr_data_control_manager_v1), "
      "caret (no window position (no sway IPC or KWin))\n");

  // A virtual keyboard without data control types but cannot paste.
  auto globals = kSwayGlobals;
  globals.erase("zwlr_data_control_manager_v1");
  const auto noClipboard = assessCapabilities(offer("", "wayland-1", "", true, globals, true));
  EXPECT_EQ(
      capabilityMenuLine(noClipboard),
      "⚠️ Wayland에서 안 됨: 붙여넣기 (no zwlr_data_control_manager_v1), 클립보드 "
      "(no "
      "zwlr_data_control_manager_v1)");
}

// A session whose portal offers shortcuts and remote input, as KDE Plasma 6 and GNOME 48 do,
// but whose compositor offers no channel of its own: the capabilities are still missing (no
// portal provider yet), and the report names the portal interfaces a provider would use. Where
// the compositor has its own channel, that is chosen and no portal is named.
TEST(WaylandSession, NamesTheOfferedPortalsWhereNoProviderServes) {
  const std::set<std::string> portals = {"org.freedesktop.portal.GlobalShortcuts",
                                         "org.freedesktop.portal.RemoteDesktop"};
  const auto gnome =
      assessCapabilities(offer("", "wayland-0", ":0", true, kWestonGlobals, false, false, portals));
  EXPECT_EQ(capabilityReport(gnome),
            "vantrel: Wayland session; missing: overlay (no zwlr_layer_shell_v1), hotkeys (no "
            "sway IPC or KDE global shortcuts; org.freedesktop.portal.GlobalShortcuts offered, "
            "not used yet), typing (no zwp_virtual_keyboard_manager_v1; "
            "org.freedesktop.portal.RemoteDesktop offered, not used yet), paste (no "
            "zwp_virtual_keyboard_manager_v1; org.freedesktop.portal.RemoteDesktop offered, not "
            "used yet), clipboard (no zwlr_data_control_manager_v1), caret (no window position (no "
            "sway IPC or KWin))\n");

  // Only the shortcuts portal: keys say nothing of a portal.
  const auto shortcutsOnly =
      assessCapabilities(offer("", "wayland-0", ":0", true, kWestonGlobals, false, false,
                               {"org.freedesktop.portal.GlobalShortcuts"}));
  EXPECT_EQ(shortcutsOnly[2].missing, "no zwp_virtual_keyboard_manager_v1");

  auto granted = kKwinGlobals;
  granted.insert("org_kde_kwin_fake_input");
  const auto plasma =
      assessCapabilities(offer("", "wayland-0", "", true, granted, false, true, portals));
  EXPECT_EQ(capabilityMenuLine(plasma), "");
  EXPECT_EQ(capabilityReport(plasma).find("portal"), std::string::npos);
}

TEST(WaylandSession, PutsTheNoticeUnderTheStatusLine) {
  Menu menu;
  menu.items.push_back({false, "status", false, false, nullptr, ""});
  menu.items.push_back(MenuItem::makeSeparator());
  menu.items.push_back({false, "quit", true, false, nullptr, "q"});
  const Menu noticed = withNotice(menu, "⚠️ notice");
  ASSERT_EQ(noticed.items.size(), 5u);
  EXPECT_EQ(noticed.items[0].title, "status");
  EXPECT_TRUE(noticed.items[1].separator);
  EXPECT_EQ(noticed.items[2].title, "⚠️ notice");
  EXPECT_FALSE(noticed.items[2].enabled);
  EXPECT_TRUE(noticed.items[3].separator);
  EXPECT_EQ(noticed.items[4].title, "quit");
  EXPECT_EQ(withNotice(menu, "").items.size(), 3u);
}

// What `part`'s keymap types at each of its keycodes, compiled as a compositor would.
std::vector<uint32_t> typedKeysyms(const TypingPart& part) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), part.keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  EXPECT_TRUE(keymap) << part.keymap.substr(0, 400);
  if (!keymap) return {};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                               xkb_state_unref);
  std::vector<uint32_t> result;
  for (uint32_t keycode : part.keycodes) {
    result.push_back(xkb_state_key_get_one_sym(state.get(), keycode));
  }
  return result;
}

std::vector<uint32_t> keysymsOf(const std::u16string& text) {
  std::vector<uint32_t> keysyms;
  for (char32_t c : codePoints(text)) keysyms.push_back(keysymFor(c));
  return keysyms;
}

TEST(WaylandTyping, KeymapsTypeEveryCharacterExactly) {
  // ASCII with case and symbols, Hangul, an emoji ZWJ sequence with a skin tone, combining marks.
  const std::u16string text = u"Hi, A~z! 세계 👩🏽‍💻 e\u0301 n\u0303 漢字";
  const auto keysyms = keysymsOf(text);
  const auto parts = planTyping(keysyms, {});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(typedKeysyms(parts[0]), keysyms);
  EXPECT_NE(parts[0].keymap.find(kTypingKeymapName), std::string::npos);
  // One key per distinct character.
  EXPECT_EQ(std::set<uint32_t>(parts[0].keycodes.begin(), parts[0].keycodes.end()).size(),
            std::set<uint32_t>(keysyms.begin(), keysyms.end()).size());
}

TEST(WaylandTyping, LongTextsSplitIntoKeymapsAndAvoidBoundKeycodes) {
  std::u16string text;
  for (char16_t c = u'가'; c < u'가' + 600; ++c) text += c;
  text += u"가";  // a character of the first part again, in the last
  const auto keysyms = keysymsOf(text);
  const std::set<uint32_t> avoid = {9, 38, 71, 255};
  const auto parts = planTyping(keysyms, avoid);
  ASSERT_EQ(parts.size(), 3u);
  std::vector<uint32_t> typed;
  for (const auto& part : parts) {
    for (uint32_t keycode : part.keycodes) {
      EXPECT_FALSE(avoid.count(keycode)) << keycode;
      EXPECT_GE(keycode, 9u);
      EXPECT_LE(keycode, 255u);
    }
    const auto partKeysyms = typedKeysyms(part);
    typed.insert(typed.end(), partKeysyms.begin(), partKeysyms.end());
  }
  EXPECT_EQ(typed, keysyms);
  EXPECT_TRUE(planTyping({}, {}).empty());
}

TEST(WaylandTyping, CharactersWithoutAKeysymAreRefused) {
  EXPECT_EQ(keysymFor(U'\n'), static_cast<uint32_t>(XKB_KEY_Return));
  EXPECT_EQ(keysymFor(U'\t'), static_cast<uint32_t>(XKB_KEY_Tab));
  EXPECT_EQ(keysymFor(0), 0u);
  EXPECT_EQ(keysymFor(0xD800), 0u);
  // A lone surrogate in the text reads as the replacement character; a pair as one code point.
  EXPECT_EQ(codePoints(u"a\xD83D"
                       "b"),
            U"a\uFFFDb");
  EXPECT_EQ(codePoints(u"👍"), U"👍");
}

TEST(WaylandKde, ShortcutsInQtTerms) {
  struct Case {
    uint32_t keysym;
    uint64_t flags;
    int expected;
  };
  const std::vector<Case> cases = {
      {XKB_KEY_v, kFlagCommand, 0x04000000 | 'V'},
      {XKB_KEY_space, kFlagCommand | kFlagOption, 0x04000000 | 0x08000000 | ' '},
      {XKB_KEY_a, kFlagShift | kFlagControl, 0x02000000 | 0x10000000 | 'A'},
      {XKB_KEY_7, 0, '7'},
      {XKB_KEY_F9, 0, 0x01000038},
      {XKB_KEY_Return, kFlagShift, 0x02000000 | 0x01000004},
      {XKB_KEY_Left, 0, 0x01000012},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qtKey(c.keysym) | qtModifiers(c.flags), c.expected) << std::hex << c.keysym;
  }
  // A key KDE has no code for here cannot be bound.
  EXPECT_EQ(qtKey(XKB_KEY_Hangul), 0);
}

}  // namespace
}  // namespace vantrel::platform::linux_wayland
