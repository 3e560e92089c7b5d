#include "platform/linux/wayland/paste_target.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

using linux_x11::PasteStyle;

WaylandPaste chooseWaylandPaste(const std::optional<FrontApp>& app, xkb_keymap* keymap) {
  WaylandPaste paste;
  PasteStyle style = PasteStyle::editor;
  if (app) {
    style = linux_x11::pasteStyleFor(app->instance, app->windowClass);
    if (!app->shown().empty()) paste.target = app->shown();
  }
  if (!keymap) return paste;

  const auto maskOf = [keymap](const char* name) -> xkb_mod_mask_t {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : 1u << index;
  };
  const xkb_mod_mask_t shift = maskOf(XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t control = maskOf(XKB_MOD_NAME_CTRL);
  // One state per combination of Shift and Control, in the first group.
  std::array<xkb_state*, 4> states{};
  for (unsigned i = 0; i < states.size(); ++i) {
    states[i] = xkb_state_new(keymap);
    if (states[i]) {
      xkb_state_update_mask(states[i], ((i & 1) ? shift : 0) | ((i & 2) ? control : 0), 0, 0, 0, 0,
                            0);
    }
  }
  // Keys that change the modifiers type no chord.
  std::vector<bool> modifierKey(xkb_keymap_max_keycode(keymap) + 1, false);
  if (states[0]) {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
         code <= xkb_keymap_max_keycode(keymap); ++code) {
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(states[0], code);
      modifierKey[code] = (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
                          (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock);
    }
  }
  const linux_x11::KeysymAt keysymAt = [&](unsigned keycode, bool withShift,
                                           bool withControl) -> uint32_t {
    xkb_state* state = states[(withShift ? 1 : 0) | (withControl ? 2 : 0)];
    if (!state || keycode >= modifierKey.size() || modifierKey[keycode]) return 0;
    return xkb_state_key_get_one_sym(state, keycode);
  };
  paste.chosen = linux_x11::choosePasteChord(style, xkb_keymap_min_keycode(keymap),
                                             xkb_keymap_max_keycode(keymap), keysymAt);
  for (xkb_state* state : states) {
    if (state) xkb_state_unref(state);
  }
  return paste;
}

std::string pasteLogLine(const WaylandPaste& paste) {
  if (!paste.chosen) return "붙여넣기 키가 자판에 없음 — " + paste.target;
  return std::string("붙여넣기 키 ") + paste.chosen->chord.name +
         (paste.fromPrimary() ? " (PRIMARY)" : "") + " — " + paste.target;
}

std::string unlentLogLine(const WaylandPaste& paste) {
  return "PRIMARY를 빌리지 못해 붙여넣지 않음 — " + paste.target;
}

uint64_t chordFlags(const linux_x11::PasteChord& chord) {
  return (chord.control ? kFlagCommand : 0) | (chord.shift ? kFlagShift : 0);
}

bool pressChosenChord(
    const WaylandPaste& paste,
    const std::function<bool(uint32_t keycode, bool down, uint64_t flags)>& sendKey) {
  const uint64_t flags = chordFlags(paste.chosen->chord);
  const bool down = sendKey(paste.chosen->keycode, true, flags);
  return sendKey(paste.chosen->keycode, false, flags) && down;
}

PasteSent sendPasteChord(const WaylandPaste& paste, linux_x11::PrimaryLender* lender,
                         const std::function<bool()>& send) {
  // How long a terminal may take to ask for the PRIMARY lent to its paste, and how long PRIMARY
  // stays lent after it asked (an X client under Xwayland asks again for another type).
  constexpr double kPrimaryReadWait = 1.0;
  constexpr std::chrono::milliseconds kPrimaryLinger{100};
  // No other chord pastes where this one pastes PRIMARY: without PRIMARY lent, nothing is sent.
  const bool lent = paste.fromPrimary();
  if (lent && (!lender || !lender->lendPrimary(0))) return PasteSent::notLent;
  const bool sent = send();
  if (lent) {
    // The terminal asks for PRIMARY once it reads the chord; then PRIMARY is the user's again.
    if (sent && lender->waitPrimaryRead(kPrimaryReadWait)) {
      std::this_thread::sleep_for(kPrimaryLinger);
    }
    lender->returnPrimary();
  }
  return sent ? PasteSent::sent : PasteSent::notSent;
}

}  // namespace vantrel::platform::linux_wayland
