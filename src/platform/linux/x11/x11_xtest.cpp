#include "platform/linux/x11/x11_xtest.h"

#include "common/debug_log.h"
#include "common/settings.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace vantrel::platform::linux_x11 {

DeviceKeys deviceKeys(Display* display, bool keyboards, bool xtest) {
  DeviceKeys result;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; devices && i < count; ++i) {
    if (devices[i].use != XISlaveKeyboard) continue;
    const bool isXtest = std::strstr(devices[i].name, "XTEST") != nullptr;
    if (isXtest ? !xtest : !keyboards) continue;
    auto& held = isXtest ? result.xtest : result.keyboards;
    XDevice* device = XOpenDevice(display, devices[i].deviceid);
    if (!device) continue;
    if (XDeviceState* state = XQueryDeviceState(display, device)) {
      XInputClass* item = state->data;
      for (int c = 0; c < state->num_classes; ++c) {
        if (item->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<const XKeyState*>(item);
          const int last = std::min<int>(keys->num_keys, 256);
          for (int keycode = 0; keycode < last; ++keycode) {
            if (keys->keys[keycode / 8] & (1 << (keycode % 8))) held[keycode] = true;
          }
        }
        item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
      }
      XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return result;
}

void markSent(const char* what) {
  if (!settings::debugging) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[80];
  std::snprintf(line, sizeof line, "mark %s %lld.%06ld", what, static_cast<long long>(now.tv_sec),
                now.tv_nsec / 1000);
  debugLog(line);
}

std::chrono::milliseconds awaitKeysUp(Display* display, const std::vector<unsigned>& keycodes,
                                      std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    char down[32] = {};
    XQueryKeymap(display, down);
    bool held = false;
    for (unsigned keycode : keycodes) {
      if (keycode < 256 && (down[keycode / 8] & (1 << (keycode % 8)))) held = true;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!held || waited >= bound) return waited;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Makes the held modifiers exactly `wanted` (role bits); every other modifier key that is down,
// except the lock keys, goes up.
ModifierChange establish(Display* display, Sender& sender, const ModifierKeys& keys,
                         const ModifierBits& bits, unsigned wanted) {
  ModifierChange change;
  const unsigned locks = bits.capsLock | bits.numLock;
  char down[32] = {};
  XQueryKeymap(display, down);
  unsigned kept = 0;
  for (unsigned keycode : keys.all()) {
    const unsigned set = keys.bitsOf(keycode) & ~locks;
    if (set == 0) continue;
    if (!(down[keycode / 8] & (1 << (keycode % 8)))) {
      // Perhaps down for XTest only: a key pressed through XTest and let go of on the keyboard
      // itself. XTest would take a new press of it for a repeat and drop it. The server drops
      // the release of a key that is not down, and otherwise it reaches nobody, since the key
      // is up for everyone else; asking costs more than sending it.
      sender.release(keycode);
      continue;
    }
    if (set & ~wanted) {
      sender.release(keycode);
      change.released.push_back(keycode);
    } else {
      kept |= set;
    }
  }
  sender.state = kept & bits.relevant();
  for (unsigned role : {bits.control, bits.super, bits.alt, bits.shift}) {
    if (!(wanted & role) || (kept & role)) continue;
    auto keycode = keys.keyFor(role);
    if (!keycode) continue;
    sender.press(*keycode);
    sender.state |= role;
    change.pressed.push_back(*keycode);
  }
  return change;
}

// Undoes `establish`: lets go of what it pressed and presses again the released keys that are
// still held by a keyboard or by this poster.
void restore(Display* display, Sender& sender, const ModifierChange& change,
             const std::vector<unsigned>& ownHeld) {
  for (auto it = change.pressed.rbegin(); it != change.pressed.rend(); ++it) {
    sender.release(*it);
  }
  if (change.released.empty()) return;
  const auto held = deviceKeys(display, true, false).keyboards;
  for (unsigned keycode : change.released) {
    const bool own = std::find(ownHeld.begin(), ownHeld.end(), keycode) != ownHeld.end();
    if (own || held[keycode]) sender.press(keycode);
  }
}

// The keysyms of `keycodes` go out in one request covering their range; the keys between
// them are sent as they are.
void extend(XkbMapChangesRec& changes, const std::vector<unsigned>& keycodes) {
  for (unsigned keycode : keycodes) {
    if (changes.num_key_syms == 0) {
      changes.first_key_sym = static_cast<KeyCode>(keycode);
      changes.num_key_syms = 1;
      continue;
    }
    const unsigned first = changes.first_key_sym;
    const unsigned last = first + changes.num_key_syms - 1;
    const unsigned newFirst = std::min(first, keycode);
    const unsigned newLast = std::max(last, keycode);
    changes.first_key_sym = static_cast<KeyCode>(newFirst);
    changes.num_key_syms = static_cast<unsigned char>(newLast - newFirst + 1);
  }
}

}  // namespace vantrel::platform::linux_x11
