#include "platform/linux/wayland/virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "common/debug_log.h"
#include "platform/linux/terminal_settings.h"
#include "platform/linux/wayland/typing_keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace vantrel::platform::linux_wayland {
namespace {

// After a keymap upload and its modifiers event: time for the compositor to hand the keymap to
// the application in front before the first key.
constexpr std::chrono::milliseconds kAfterUpload{30};
// Between the events of a typed character.
constexpr std::chrono::microseconds kBetweenKeys{1500};
// How long the application `readyPaste` found stands for the one in front: the pause before a
// pasted shot's chord, not a long lead during which the user may move on.
constexpr std::chrono::milliseconds kReadyPasteLasts{50};

uint32_t milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

struct WaylandKeyPoster::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* board = nullptr;
  xkb_context* context = nullptr;
  // The user's keymap as the seat's keyboard last gave it (never one of the typing keymaps).
  std::string userKeymap;
  // What this keyboard holds now.
  enum class Loaded { nothing, user, typing } loaded = Loaded::nothing;
  std::string loadedUserKeymap;
  uint32_t modifiers = 0;
  // Modifier masks of the user's keymap for the four roles.
  uint32_t shift = 1u << 0;
  uint32_t control = 1u << 2;
  uint32_t alt = 1u << 3;
  uint32_t super = 1u << 6;
  std::set<uint32_t> held;  // XKB keycodes pressed and not yet let go of
  // The user's keymap compiled, and the text it was compiled from.
  xkb_keymap* compiled = nullptr;
  std::string compiledText;

  ~Connection() {
    if (compiled) xkb_keymap_unref(compiled);
    if (board) zwp_virtual_keyboard_v1_destroy(board);
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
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
      self->seat = static_cast<wl_seat*>(
          wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
      wl_seat_add_listener(self->seat, &kSeatListener, self);
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      self->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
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
        std::string text(static_cast<const char*>(mapped),
                         strnlen(static_cast<const char*>(mapped), size));
        munmap(mapped, size);
        if (text.find(kTypingKeymapName) == std::string::npos) self->userKeymap = std::move(text);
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
    // The globals, then the seat's capabilities, then the keyboard's keymap.
    for (int i = 0; i < 3; ++i) {
      if (wl_display_roundtrip(display) < 0) return false;
    }
    if (!manager || !seat) return false;
    board = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    return wl_display_roundtrip(display) >= 0;
  }

  bool sync() { return wl_display_roundtrip(display) >= 0; }

  bool upload(const std::string& text) {
    const int fd = memfd_create("vantrel-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    const size_t size = text.size() + 1;
    const bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
    if (written) {
      zwp_virtual_keyboard_v1_keymap(board, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<uint32_t>(size));
    }
    close(fd);
    if (!written) return false;
    // The first event after an upload makes the compositor switch the seat to this keyboard and
    // send the keymap on; a key sent first could be read with the keymap before.
    modifiers = 0;
    zwp_virtual_keyboard_v1_modifiers(board, 0, 0, 0, 0);
    if (!sync()) return false;
    std::this_thread::sleep_for(kAfterUpload);
    return true;
  }

  // The user's keymap, or where the seat has no keyboard of its own the default one.
  std::string userKeymapText() {
    if (!userKeymap.empty()) return userKeymap;
    xkb_keymap* fallback = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!fallback) return {};
    char* text = xkb_keymap_get_as_string(fallback, XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string result = text ? text : "";
    free(text);
    xkb_keymap_unref(fallback);
    return result;
  }

  // The user's keymap as `text` gives it, compiled once per text; null when it does not compile.
  xkb_keymap* compile(const std::string& text) {
    if (compiled && compiledText == text) return compiled;
    if (compiled) xkb_keymap_unref(compiled);
    compiled = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
    compiledText = compiled ? text : std::string();
    return compiled;
  }

  bool loadUserKeymap() {
    if (!sync()) return false;  // keymap events that came meanwhile
    const std::string text = userKeymapText();
    if (text.empty()) return false;
    if (loaded == Loaded::user && loadedUserKeymap == text) return true;
    if (xkb_keymap* keymap = compile(text)) {
      auto mask = [&](const char* name, uint32_t fallback) {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
        return index == XKB_MOD_INVALID ? fallback : 1u << index;
      };
      shift = mask(XKB_MOD_NAME_SHIFT, 1u << 0);
      control = mask(XKB_MOD_NAME_CTRL, 1u << 2);
      alt = mask(XKB_MOD_NAME_ALT, 1u << 3);
      super = mask(XKB_MOD_NAME_LOGO, 1u << 6);
    }
    if (!upload(text)) return false;
    loaded = Loaded::user;
    loadedUserKeymap = text;
    return true;
  }

  uint32_t maskFor(uint64_t flags) const {
    uint32_t mask = 0;
    if (flags & kFlagShift) mask |= shift;
    if (flags & kFlagCommand) mask |= control;
    if (flags & kFlagOption) mask |= alt;
    if (flags & kFlagControl) mask |= super;
    return mask;
  }

  void setModifiers(uint32_t mask) {
    if (mask == modifiers) return;
    modifiers = mask;
    zwp_virtual_keyboard_v1_modifiers(board, mask, 0, 0, 0);
  }

  void key(uint32_t keycode, bool down) {
    zwp_virtual_keyboard_v1_key(
        board, milliseconds(), keycode - 8,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (down) {
      held.insert(keycode);
    } else {
      held.erase(keycode);
    }
  }
};

WaylandKeyPoster::WaylandKeyPoster(const linux_x11::KeyTable& keys, BindingGate* gate)
    : keys_(keys), gate_(gate), wl_(std::make_unique<Connection>()) {
  if (!wl_->open()) wl_.reset();
}

WaylandKeyPoster::~WaylandKeyPoster() = default;

bool WaylandKeyPoster::available() const {
  return wl_ != nullptr;
}

void WaylandKeyPoster::shutDown(std::chrono::milliseconds bound) {
  abandon_ = true;
  std::unique_lock<std::timed_mutex> lock(mutex_, bound);
  if (!lock.owns_lock() || !wl_) return;
  for (uint32_t keycode : std::set<uint32_t>(wl_->held)) wl_->key(keycode, false);
  wl_->setModifiers(0);
  wl_->sync();
}

bool WaylandKeyPoster::sendChordKey(uint32_t keycode, bool down, uint64_t flags) {
  if (!wl_->loadUserKeymap()) return false;
  if (down && gate_) gate_->lift(keycode, flags);
  wl_->setModifiers(wl_->maskFor(flags));
  wl_->key(keycode, down);
  if (!down && wl_->held.empty()) wl_->setModifiers(0);
  const bool sent = wl_->sync();
  if (!down && gate_) gate_->restore();
  return sent;
}

bool WaylandKeyPoster::postKey(int64_t keyCode, bool down, uint64_t flags, int64_t) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!wl_ || abandon_) return false;
  const std::optional<unsigned> keycode = keys_.postedKeycode(keyCode);
  if (!keycode) return false;
  return sendChordKey(*keycode, down, flags);
}

bool WaylandKeyPoster::replay(uint32_t keycode, uint64_t flags) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!wl_ || abandon_) return false;
  return sendChordKey(keycode, true, flags) && sendChordKey(keycode, false, flags);
}

bool WaylandKeyPoster::typeText(const std::u16string& text, int64_t) {
  std::vector<uint32_t> keysyms;
  for (char32_t c : codePoints(text)) {
    const uint32_t keysym = keysymFor(c);
    // A character nothing can type: the text is not typed at all rather than in part.
    if (keysym == 0) return false;
    keysyms.push_back(keysym);
  }
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!wl_ || abandon_) return false;
  const std::set<uint32_t> avoid = gate_ ? gate_->plainKeycodes() : std::set<uint32_t>{};
  for (const TypingPart& part : planTyping(keysyms, avoid)) {
    wl_->loaded = Connection::Loaded::typing;
    if (!wl_->upload(part.keymap)) return false;
    for (uint32_t keycode : part.keycodes) {
      if (abandon_) return false;
      wl_->key(keycode, true);
      wl_->key(keycode, false);
      if (!wl_->sync()) return false;
      std::this_thread::sleep_for(kBetweenKeys);
    }
  }
  return true;
}

std::optional<FrontApp> WaylandKeyPoster::frontApp() const {
  return frontApp_ ? frontApp_() : std::nullopt;
}

void WaylandKeyPoster::readyPaste() {
  if (!wl_ || abandon_) return;
  ReadyPaste ready{std::chrono::steady_clock::now(), frontApp()};
  std::lock_guard<std::timed_mutex> guard(mutex_);
  ready_ = std::move(ready);
}

std::optional<std::string> WaylandKeyPoster::asksBeforePastingLines() {
  std::optional<FrontApp> app;
  bool known = false;
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    if (ready_ && std::chrono::steady_clock::now() - ready_->at <= kReadyPasteLasts) {
      app = ready_->app;
      known = true;
    }
  }
  if (!known) app = frontApp();
  if (!app || !linux_x11::asksBeforePastingLines(app->instance, app->windowClass)) {
    return std::nullopt;
  }
  // The user's own choice is read, never changed.
  if (linux_x11::linesPromptOff(app->instance, app->windowClass)) return std::nullopt;
  return app->shown();
}

bool WaylandKeyPoster::postPaste(int64_t) {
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
    if (!wl_ || abandon_ || !wl_->loadUserKeymap()) return false;
    paste = chooseWaylandPaste(app, wl_->compile(wl_->loadedUserKeymap));
  }
  if (!paste.chosen) {
    debugLog(pasteLogLine(paste));
    return false;
  }
  // The lending waits for the clipboard's owner, so the connection is not held meanwhile.
  const PasteSent result = sendPasteChord(paste, lender_, [&] {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    if (!wl_ || abandon_) return false;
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
