// The user's keyboard and mouse on a headless Wayland seat, for the end-to-end tests.
//
// Holds a virtual keyboard with the default (us) keymap, as a real keyboard would be on a
// desktop, and a virtual pointer (under KDE, where there are none, it sends keys and clicks
// through KDE's fake input, which its desktop entry must grant), and reads commands from standard
// input, one a line:
//
//   key MODS+KEYSYM   press and let go of a key (MODS: ctrl, shift, alt, super), e.g. ctrl+v
//   down MODS+KEYSYM  press the modifiers, then the key, and hold them
//   up MODS+KEYSYM    let go of the key, then of the modifiers one by one (0.1 s apart under KDE)
//   move X Y          move the pointer to (X, Y) of the output
//   click X Y         move the pointer to (X, Y) of the output and click the left button
//   secret TEXT       own the clipboard as a password manager does: TEXT as text/plain beside
//                     "x-kde-passwordManagerHint" (value "secret"); each time a type is asked
//                     for, "served TYPE" is printed
//   primary TEXT      own the primary selection with TEXT as text
//   primary-image     own the primary selection with an image only (no text to read)
//   getprimary        print "primary TEXT" (another client's) or "primary-own TEXT" (still this
//                     helper's), or "primary-none", for what the primary selection holds
//
// and answers each with "ok" or "error ..." on standard output.
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

wl_seat* seat = nullptr;
zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
zwlr_virtual_pointer_manager_v1* pointers = nullptr;
zwlr_data_control_manager_v1* clipboards = nullptr;
uint32_t clipboardsVersion = 0;
org_kde_kwin_fake_input* fake = nullptr;
std::string secret;
std::string primaryText;
zwlr_data_control_source_v1* primarySource = nullptr;
zwlr_data_control_offer_v1* primaryOffer = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    clipboardsVersion = std::min(version, 2u);
    clipboards = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, clipboardsVersion));
  }
}
void globalRemoved(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {global, globalRemoved};

void send(void*, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
  std::cout << "served " << type << std::endl;
  const std::string value = source == primarySource                               ? primaryText
                            : std::strcmp(type, "x-kde-passwordManagerHint") == 0 ? "secret"
                                                                                  : secret;
  if (write(fd, value.data(), value.size()) < 0) std::perror("write");
  close(fd);
}
void cancelled(void*, zwlr_data_control_source_v1* source) {
  if (source == primarySource) primarySource = nullptr;
  zwlr_data_control_source_v1_destroy(source);
}
constexpr zwlr_data_control_source_v1_listener kSourceListener = {send, cancelled};

// Offers: the clipboard's are let go of at once, the primary selection's is kept for getprimary.
void dataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}
void finished(void*, zwlr_data_control_device_v1*) {}
void primarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  if (primaryOffer) zwlr_data_control_offer_v1_destroy(primaryOffer);
  primaryOffer = offer;
}
constexpr zwlr_data_control_device_v1_listener kDeviceListener = {dataOffer, selection, finished,
                                                                  primarySelection};

// What the primary selection's owner sends as UTF-8 text, read within two seconds.
std::string readPrimary(wl_display* display) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  zwlr_data_control_offer_v1_receive(primaryOffer, "text/plain;charset=utf-8", fds[1]);
  wl_display_flush(display);
  close(fds[1]);
  std::string text;
  char buffer[4096];
  while (true) {
    pollfd wait = {fds[0], POLLIN, 0};
    if (poll(&wait, 1, 2000) <= 0) {
      text = "(no answer)";
      break;
    }
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  return text;
}

uint32_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(display);
  if (!seat || (!keyboards && !fake)) {
    std::fprintf(stderr, "the compositor has no virtual keyboard and grants no fake input\n");
    return 1;
  }
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) return 1;
  zwp_virtual_keyboard_v1* keyboard =
      keyboards ? zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat)
                : nullptr;
  if (keyboard) {
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  } else {
    org_kde_kwin_fake_input_authenticate(fake, "Vantrel tests", "the tests' keyboard");
    // The seat gets its keyboard with the first key; a client that starts later has it from
    // the start instead of missing the key that brought it.
    org_kde_kwin_fake_input_keyboard_key(fake, KEY_LEFTSHIFT, 1);
    org_kde_kwin_fake_input_keyboard_key(fake, KEY_LEFTSHIFT, 0);
  }
  close(fd);
  // Fake input has keys only: modifiers are pressed as keys.
  auto modifierKeys = [&](uint32_t mods) {
    std::vector<uint32_t> keys;
    const std::pair<const char*, uint32_t> roles[] = {{XKB_MOD_NAME_CTRL, KEY_LEFTCTRL},
                                                      {XKB_MOD_NAME_SHIFT, KEY_LEFTSHIFT},
                                                      {XKB_MOD_NAME_ALT, KEY_LEFTALT},
                                                      {XKB_MOD_NAME_LOGO, KEY_LEFTMETA}};
    for (const auto& [name, key] : roles) {
      if (mods & (1u << xkb_keymap_mod_get_index(keymap, name))) keys.push_back(key);
    }
    return keys;
  };
  auto press = [&](uint32_t code, uint32_t mods, bool down) {
    if (keyboard) {
      if (down) zwp_virtual_keyboard_v1_modifiers(keyboard, mods, 0, 0, 0);
      zwp_virtual_keyboard_v1_key(
          keyboard, now(), code,
          down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      if (!down) zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    } else {
      const std::vector<uint32_t> held = modifierKeys(mods);
      if (down) {
        for (uint32_t key : held) org_kde_kwin_fake_input_keyboard_key(fake, key, 1);
      }
      org_kde_kwin_fake_input_keyboard_key(fake, code, down ? 1 : 0);
      if (!down) {
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
          org_kde_kwin_fake_input_keyboard_key(fake, *it, 0);
        }
      }
    }
    wl_display_roundtrip(display);
  };
  // Holding keys as a hand does: `down` presses the chord's modifiers, then its key, and keeps
  // them; `up` lets go of the key first and of each modifier after a pause, as fingers do.
  auto hold = [&](uint32_t code, uint32_t mods, bool down) {
    const std::vector<uint32_t> held = modifierKeys(mods);
    if (keyboard) {
      if (down) {
        zwp_virtual_keyboard_v1_modifiers(keyboard, mods, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(keyboard, now(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
      } else {
        zwp_virtual_keyboard_v1_key(keyboard, now(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
      }
    } else if (down) {
      for (uint32_t key : held) org_kde_kwin_fake_input_keyboard_key(fake, key, 1);
      org_kde_kwin_fake_input_keyboard_key(fake, code, 1);
    } else {
      org_kde_kwin_fake_input_keyboard_key(fake, code, 0);
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
        wl_display_roundtrip(display);
        usleep(100000);
        org_kde_kwin_fake_input_keyboard_key(fake, *it, 0);
      }
    }
    wl_display_roundtrip(display);
  };
  zwlr_virtual_pointer_v1* pointer =
      pointers ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat) : nullptr;
  wl_display_roundtrip(display);
  std::cout << "ready" << std::endl;

  zwlr_data_control_device_v1* device =
      clipboards ? zwlr_data_control_manager_v1_get_data_device(clipboards, seat) : nullptr;
  if (device) zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, nullptr);
  std::string pending;
  while (true) {
    // Commands from standard input; meanwhile the compositor's events (clipboard requests).
    wl_display_flush(display);
    pollfd fds[2] = {{0, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents & POLLIN) {
      if (wl_display_dispatch(display) < 0) break;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buffer[4096];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::istringstream words(line);
      std::string command;
      words >> command;
      if (command == "key" || command == "down" || command == "up") {
        std::string chord;
        words >> chord;
        uint32_t mods = 0;
        size_t plus;
        while ((plus = chord.find('+')) != std::string::npos && plus + 1 < chord.size()) {
          const std::string mod = chord.substr(0, plus);
          const char* name = mod == "ctrl"    ? XKB_MOD_NAME_CTRL
                             : mod == "shift" ? XKB_MOD_NAME_SHIFT
                             : mod == "alt"   ? XKB_MOD_NAME_ALT
                                              : XKB_MOD_NAME_LOGO;
          mods |= 1u << xkb_keymap_mod_get_index(keymap, name);
          chord = chord.substr(plus + 1);
        }
        const xkb_keysym_t keysym = xkb_keysym_from_name(chord.c_str(), XKB_KEYSYM_NO_FLAGS);
        xkb_keycode_t code = 0;
        for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap);
             k <= xkb_keymap_max_keycode(keymap) && !code; ++k) {
          const xkb_keysym_t* syms = nullptr;
          if (xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms) > 0 && syms[0] == keysym) {
            code = k;
          }
        }
        if (!code) {
          std::cout << "error no key " << chord << std::endl;
          continue;
        }
        if (command == "up") {
          hold(code - 8, mods, false);
        } else if (command == "down") {
          hold(code - 8, mods, true);
        } else {
          press(code - 8, mods, true);
          usleep(20000);
          press(code - 8, mods, false);
        }
        std::cout << "ok" << std::endl;
      } else if (command == "move" && (pointer || fake)) {
        uint32_t x = 0;
        uint32_t y = 0;
        words >> x >> y;
        if (pointer) {
          zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, 1280, 800);
          zwlr_virtual_pointer_v1_frame(pointer);
        } else {
          org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(x),
                                                          wl_fixed_from_int(y));
        }
        wl_display_roundtrip(display);
        std::cout << "ok" << std::endl;
      } else if (command == "click" && (pointer || fake)) {
        uint32_t x = 0;
        uint32_t y = 0;
        words >> x >> y;
        for (const bool down : {true, false}) {
          const uint32_t state =
              down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
          if (pointer) {
            if (down) zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, 1280, 800);
            zwlr_virtual_pointer_v1_button(pointer, now(), BTN_LEFT, state);
            zwlr_virtual_pointer_v1_frame(pointer);
          } else {
            if (down) {
              org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(x),
                                                              wl_fixed_from_int(y));
              wl_display_roundtrip(display);
              usleep(50000);
            }
            org_kde_kwin_fake_input_button(fake, BTN_LEFT, state);
          }
          wl_display_roundtrip(display);
          usleep(20000);
        }
        std::cout << "ok" << std::endl;
      } else if (command == "secret" && device) {
        secret = line.substr(line.find(' ') + 1);
        zwlr_data_control_source_v1* source =
            zwlr_data_control_manager_v1_create_data_source(clipboards);
        zwlr_data_control_source_v1_add_listener(source, &kSourceListener, nullptr);
        zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
        zwlr_data_control_source_v1_offer(source, "x-kde-passwordManagerHint");
        zwlr_data_control_device_v1_set_selection(device, source);
        wl_display_roundtrip(display);
        std::cout << "ok" << std::endl;
      } else if ((command == "primary" || command == "primary-image") && device &&
                 clipboardsVersion >= 2) {
        const bool image = command == "primary-image";
        primaryText = image ? "(image)" : line.substr(line.find(' ') + 1);
        zwlr_data_control_source_v1* source =
            zwlr_data_control_manager_v1_create_data_source(clipboards);
        zwlr_data_control_source_v1_add_listener(source, &kSourceListener, nullptr);
        if (image) {
          zwlr_data_control_source_v1_offer(source, "image/png");
        } else {
          for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
            zwlr_data_control_source_v1_offer(source, type);
          }
        }
        zwlr_data_control_device_v1_set_primary_selection(device, source);
        primarySource = source;
        wl_display_roundtrip(display);
        std::cout << "ok" << std::endl;
      } else if (command == "getprimary" && device && clipboardsVersion >= 2) {
        wl_display_roundtrip(display);
        if (primarySource) {
          std::cout << "primary-own " << primaryText << std::endl;
        } else if (primaryOffer) {
          std::cout << "primary " << readPrimary(display) << std::endl;
        } else {
          std::cout << "primary-none" << std::endl;
        }
        std::cout << "ok" << std::endl;
      } else {
        std::cout << "error unknown command" << std::endl;
      }
    }
  }
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  wl_display_disconnect(display);
  return 0;
}
