#include "platform/linux/wayland/kwin_fake_input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/debug_log.h"
#include "fake-input-client-protocol.h"
#include "platform/linux/terminal_settings.h"
#include "platform/linux/wayland/typing_keymap.h"

namespace vantrel::platform::linux_wayland {
namespace {

constexpr std::chrono::microseconds kBetweenKeys{1500};
// After letting go of Shift: KWin lets go of it late otherwise, and the next keys come out
// shifted.
constexpr std::chrono::milliseconds kAfterShift{15};
// Between putting a pasted part on the clipboard and its Ctrl+V: the clipboard travels on
// another connection, which the compositor must have read first.
constexpr std::chrono::milliseconds kBeforePaste{30};
// After the application asked for the pasted text: time to read and insert it.
constexpr std::chrono::milliseconds kAfterPaste{120};
// How long the application in front may take to read a pasted part of a typed text.
constexpr double kPasteReadWait = 1.0;
// How long PRIMARY stays lent after the terminal asked for it (an X client under Xwayland asks
// again for another type).
constexpr std::chrono::milliseconds kPrimaryLinger{100};
// How long the application `readyPaste` found stands for the one in front: the pause before a
// pasted shot's chord, not a long lead during which the user may move on.
constexpr std::chrono::milliseconds kReadyPasteLasts{50};

// The evdev modifier keys of the shell's flags, by role.
std::vector<uint32_t> modifierKeys(uint64_t flags) {
  std::vector<uint32_t> keys;
  if (flags & kFlagCommand) keys.push_back(KEY_LEFTCTRL);
  if (flags & kFlagControl) keys.push_back(KEY_LEFTMETA);
  if (flags & kFlagOption) keys.push_back(KEY_LEFTALT);
  if (flags & kFlagShift) keys.push_back(KEY_LEFTSHIFT);
  return keys;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

struct KwinKeyPoster::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  org_kde_kwin_fake_input* fake = nullptr;
  xkb_context* context = nullptr;
  std::string userKeymap;
  std::set<uint32_t> held;  // evdev codes pressed and not yet let go of
  // The user's keymap compiled, and the text it was compiled from.
  xkb_keymap* compiled = nullptr;
  std::string compiledText;

  ~Connection() {
    if (compiled) xkb_keymap_unref(compiled);
    if (fake) org_kde_kwin_fake_input_destroy(fake);
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
    if (context) xkb_context_unref(context);
  }

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      wl_seat_add_listener(self->seat, &kSeatListener, self);
    } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
               version >= 4) {
      self->fake = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
  }
  static void globalRemoved(void*, wl_registry*, uint32_t) {}
  static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* self = static_cast<Connection*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !self->keyboard) {
      self->keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard, &kKeyboardListener, self);
    }
  }
  static void seatName(void*, wl_seat*, const char*) {}
  static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<Connection*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        self->userKeymap.assign(static_cast<const char*>(mapped),
                                strnlen(static_cast<const char*>(mapped), size));
        munmap(mapped, size);
      }
    }
    close(fd);
  }
  static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void mods(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void repeat(void*, wl_keyboard*, int32_t, int32_t) {}

  static constexpr wl_registry_listener kRegistryListener = {global, globalRemoved};
  static constexpr wl_seat_listener kSeatListener = {capabilities, seatName};
  static constexpr wl_keyboard_listener kKeyboardListener = {keymap, enter, leave,
                                                             key,    mods,  repeat};

  bool open() {
    display = wl_display_connect(nullptr);
    if (!display) return false;
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    for (int i = 0; i < 3; ++i) {
      if (wl_display_roundtrip(display) < 0) return false;
    }
    if (!fake) return false;
    org_kde_kwin_fake_input_authenticate(fake, "Vantrel", "puts prepared text into applications");
    return wl_display_roundtrip(display) >= 0;
  }

  bool sync() { return wl_display_roundtrip(display) >= 0; }

  // KWin keeps one keyboard state for every keyboard of the seat, fake input's included: a
  // modifier the user still holds from the hotkey would combine with every key sent. Before a
  // shot's keys, such modifiers are let go of (those this poster holds itself stay); the user's
  // own release of them later changes nothing more.
  void releaseOthersModifiers() {
    for (uint32_t code : {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTSHIFT,
                          KEY_RIGHTSHIFT, KEY_LEFTMETA, KEY_RIGHTMETA}) {
      if (!held.count(code)) {
        org_kde_kwin_fake_input_keyboard_key(fake, code, WL_KEYBOARD_KEY_STATE_RELEASED);
      }
    }
  }

  void key(uint32_t code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(
        fake, code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (down) {
      held.insert(code);
    } else {
      held.erase(code);
    }
  }

  // The user's keymap as the seat's keyboard last gave it (the default one where it gave none),
  // compiled once per text; null when it does not compile.
  xkb_keymap* userXkb() {
    sync();
    if (compiled && compiledText == userKeymap) return compiled;
    if (compiled) xkb_keymap_unref(compiled);
    compiled =
        userKeymap.empty()
            ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : xkb_keymap_new_from_string(context, userKeymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
    compiledText = userKeymap;
    return compiled;
  }

  // Where the user's keymap types each keysym exactly: (evdev code, with Shift).
  std::map<uint32_t, std::pair<uint32_t, bool>> layoutKeys() {
    std::map<uint32_t, std::pair<uint32_t, bool>> result;
    sync();
    xkb_keymap* keymap =
        userKeymap.empty()
            ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : xkb_keymap_new_from_string(context, userKeymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return result;
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : 1u << shiftIndex;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
         code <= xkb_keymap_max_keycode(keymap) && code >= 8; ++code) {
      for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) != 1) continue;
        xkb_mod_mask_t masks[8];
        const size_t count = xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks, 8);
        bool plain = false;
        bool shifted = false;
        for (size_t i = 0; i < count; ++i) {
          plain = plain || masks[i] == 0;
          shifted = shifted || masks[i] == shift;
        }
        if (!plain && !shifted) continue;
        // The first and simplest way to type a keysym wins.
        result.emplace(syms[0], std::pair<uint32_t, bool>{code - 8, !plain});
      }
    }
    xkb_keymap_unref(keymap);
    return result;
  }
};

KwinKeyPoster::KwinKeyPoster(const linux_x11::KeyTable& keys, DataControlPasteboard* clipboard,
                             BindingGate* gate)
    : keys_(keys), clipboard_(clipboard), gate_(gate), wl_(std::make_unique<Connection>()) {
  if (!wl_->open()) wl_.reset();
}

KwinKeyPoster::~KwinKeyPoster() = default;

bool KwinKeyPoster::available() const {
  return wl_ != nullptr;
}

void KwinKeyPoster::shutDown(std::chrono::milliseconds bound) {
  abandon_ = true;
  std::unique_lock<std::timed_mutex> lock(mutex_, bound);
  if (!lock.owns_lock() || !wl_) return;
  for (uint32_t code : std::set<uint32_t>(wl_->held)) wl_->key(code, false);
  wl_->sync();
}

bool KwinKeyPoster::sendChordKey(uint32_t keycode, bool down, uint64_t flags) {
  const uint32_t code = keycode - 8;
  const std::vector<uint32_t> modifiers = modifierKeys(flags);
  if (down) {
    if (gate_) gate_->lift(keycode, flags);
    for (uint32_t modifier : modifiers) {
      if (!wl_->held.count(modifier)) wl_->key(modifier, true);
    }
    wl_->key(code, true);
  } else {
    wl_->key(code, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
      if (wl_->held.count(*it)) wl_->key(*it, false);
    }
  }
  const bool sent = wl_->sync();
  if (!down && gate_) gate_->restore();
  return sent;
}

bool KwinKeyPoster::postKey(int64_t keyCode, bool down, uint64_t flags, int64_t) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!wl_ || abandon_) return false;
  const std::optional<unsigned> keycode = keys_.postedKeycode(keyCode);
  if (!keycode || *keycode < 8) return false;
  if (down) wl_->releaseOthersModifiers();
  return sendChordKey(*keycode, down, flags);
}

bool KwinKeyPoster::replay(uint32_t keycode, uint64_t flags) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!wl_ || abandon_ || keycode < 8) return false;
  return sendChordKey(keycode, true, flags) && sendChordKey(keycode, false, flags);
}

bool KwinKeyPoster::paste(const std::string& text) {
  if (!clipboard_ || !clipboard_->available()) return false;
  // The shortcuts are lifted already, for the typed text.
  const WaylandPaste chord = chooseWaylandPaste(frontApp(), wl_->userXkb());
  if (!chord.chosen) {
    debugLog(pasteLogLine(chord));
    return false;
  }
  clipboard_->setStringQuietly(text);
  // A terminal that pastes only PRIMARY gets the text there, for this paste.
  const bool lent = chord.fromPrimary();
  if (lent && !clipboard_->lendPrimary(0)) {
    debugLog(unlentLogLine(chord));
    return false;
  }
  std::this_thread::sleep_for(kBeforePaste);
  const uint32_t code = chord.chosen->keycode - 8;
  const std::vector<uint32_t> modifiers = modifierKeys(chordFlags(chord.chosen->chord));
  for (uint32_t modifier : modifiers) wl_->key(modifier, true);
  wl_->key(code, true);
  wl_->key(code, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) wl_->key(*it, false);
  const bool sent = wl_->sync();
  if (sent) debugLog(pasteLogLine(chord));
  // The next key must not overtake the application's reading of the text.
  bool read = false;
  if (lent) {
    read = sent && clipboard_->waitPrimaryRead(kPasteReadWait);
    if (read) std::this_thread::sleep_for(kPrimaryLinger);
    clipboard_->returnPrimary();
  } else {
    read = sent && clipboard_->waitUntilServed(kPasteReadWait);
  }
  if (!read) return false;
  std::this_thread::sleep_for(kAfterPaste);
  return true;
}

bool KwinKeyPoster::typeText(const std::u16string& text, int64_t) {
  const std::u32string codes = codePoints(text);
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!wl_ || abandon_) return false;
  const auto layout = wl_->layoutKeys();
  bool typeable = true;
  for (char32_t c : codes) {
    const uint32_t keysym = keysymFor(c);
    if (keysym == 0) {
      debugLog("타자 못 함: 글쇠가 없는 문자");
      return false;
    }
    typeable = typeable && layout.count(keysym) > 0;
  }
  // Restores the shortcuts lifted for the text, however typing ends.
  struct Lifted {
    BindingGate* gate;
    ~Lifted() {
      if (gate) gate->restore();
    }
  } lifted{gate_};
  if (gate_) gate_->liftAll();
  wl_->releaseOthersModifiers();
  // A text the layout cannot type whole is pasted whole: parts typed between pasted parts
  // would overtake the application's reading of the clipboard.
  if (!typeable) {
    if (!paste(utf8(codes))) {
      debugLog("타자 못 함: 자판에 없는 글자가 있는 글을 붙여넣지 못함");
      return false;
    }
    debugLog("타자 대신 붙여넣기: 자판에 없는 글자가 있음");
    return true;
  }
  // Shift stays down across a run of shifted characters.
  bool shifted = false;
  for (char32_t c : codes) {
    if (abandon_) break;
    const auto [code, shift] = layout.at(keysymFor(c));
    if (shift != shifted) {
      wl_->key(KEY_LEFTSHIFT, shift);
      shifted = shift;
      if (!shift) {
        if (!wl_->sync()) return false;
        std::this_thread::sleep_for(kAfterShift);
      }
    }
    wl_->key(code, true);
    wl_->key(code, false);
    if (!wl_->sync()) return false;
    std::this_thread::sleep_for(kBetweenKeys);
  }
  if (shifted) {
    wl_->key(KEY_LEFTSHIFT, false);
    wl_->sync();
  }
  return !abandon_;
}

std::optional<FrontApp> KwinKeyPoster::frontApp() const {
  return frontApp_ ? frontApp_() : std::nullopt;
}

void KwinKeyPoster::readyPaste() {
  if (!wl_ || abandon_) return;
  ReadyPaste ready{std::chrono::steady_clock::now(), frontApp()};
  std::lock_guard<std::timed_mutex> guard(mutex_);
  ready_ = std::move(ready);
}

std::optional<std::string> KwinKeyPoster::asksBeforePastingLines() {
  const std::optional<FrontApp> app = frontApp();
  if (!app || !linux_x11::asksBeforePastingLines(app->instance, app->windowClass)) {
    return std::nullopt;
  }
  // The user's own choice is read, never changed.
  if (linux_x11::linesPromptOff(app->instance, app->windowClass)) return std::nullopt;
  return app->shown();
}

bool KwinKeyPoster::postPaste(int64_t) {
  std::optional<ReadyPaste> ready;
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    ready.swap(ready_);
  }
  // The application in front, asked once per shot: during the pause where `readyPaste` came.
  std::optional<FrontApp> app;
  if (ready && std::chrono::steady_clock::now() - ready->at <= kReadyPasteLasts) {
    app = std::move(ready->app);
  } else {
    app = frontApp();
  }
  WaylandPaste paste;
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    // Once the process is ending no key is sent.
    if (!wl_ || abandon_) return false;
    paste = chooseWaylandPaste(app, wl_->userXkb());
  }
  if (!paste.chosen || paste.chosen->keycode < 8) {
    debugLog(pasteLogLine(paste));
    return false;
  }
  // The lending waits for the clipboard's owner, so the connection is not held meanwhile.
  const PasteSent result = sendPasteChord(paste, clipboard_, [&] {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    if (!wl_ || abandon_) return false;
    wl_->releaseOthersModifiers();
    const bool sent = pressChosenChord(paste, [this](uint32_t keycode, bool down, uint64_t flags) {
      return sendChordKey(keycode, down, flags);
    });
    if (sent) debugLog(pasteLogLine(paste));
    return sent;
  });
  if (result == PasteSent::notLent) debugLog(unlentLogLine(paste));
  return result == PasteSent::sent;
}

}  // namespace vantrel::platform::linux_wayland
