#include "platform/linux/key_table.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantrel::platform::linux_x11 {
namespace {

// A whole number from a JSON number, or none.
std::optional<int64_t> wholeNumber(const nlohmann::json& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  const double value = it->get<double>();
  if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > 1e15) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

// The right-hand key of each modifier pair, and the key each modifier key means when posted.
struct ModifierKey {
  int64_t key;
  int64_t postedAs;
};
constexpr ModifierKey kModifierKeys[] = {
    {55, 59},  // Command → the Control key
    {54, 62},  // right Command → right Control
    {59, 55},  // Control → the Super key
    {62, 54},  // right Control → right Super
    {58, 58},  // Option → Alt
    {61, 61},  // right Option → right Alt
    {56, 56},  // Shift
    {60, 60},  // right Shift
};

}  // namespace

bool KeyTable::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parse(text);
}

bool KeyTable::parse(std::string_view json) {
  byVirtualKey_.fill(0);
  byKeycode_.fill(-1);
  count_ = 0;
  const nlohmann::json rows = nlohmann::json::parse(json, nullptr, false);
  if (!rows.is_array()) return false;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto key = wholeNumber(row, "mac");
    const auto keycode = wholeNumber(row, "x11");
    if (!key || !keycode || *key < 0 || *key > kLargestVirtualKey || *keycode < 8 ||
        *keycode > 255) {
      continue;
    }
    // The first row for a key or a keycode wins.
    if (byVirtualKey_[*key] != 0 || byKeycode_[*keycode] != -1) continue;
    byVirtualKey_[*key] = static_cast<int>(*keycode);
    byKeycode_[*keycode] = *key;
    ++count_;
  }
  return count_ > 0;
}

std::optional<unsigned> KeyTable::keycode(int64_t virtualKey) const {
  if (virtualKey < 0 || virtualKey > kLargestVirtualKey || byVirtualKey_[virtualKey] == 0) {
    return std::nullopt;
  }
  return static_cast<unsigned>(byVirtualKey_[virtualKey]);
}

std::optional<int64_t> KeyTable::virtualKey(unsigned keycode) const {
  if (keycode >= byKeycode_.size() || byKeycode_[keycode] < 0) return std::nullopt;
  return byKeycode_[keycode];
}

std::optional<unsigned> KeyTable::postedKeycode(int64_t virtualKey) const {
  for (const ModifierKey& modifier : kModifierKeys) {
    if (modifier.key == virtualKey) return keycode(modifier.postedAs);
  }
  return keycode(virtualKey);
}

uint64_t ModifierBits::flags(unsigned state) const {
  uint64_t result = 0;
  if (state & shift) result |= kFlagShift;
  if (state & control) result |= kFlagCommand;
  if (state & super) result |= kFlagControl;
  if (state & alt) result |= kFlagOption;
  return result;
}

unsigned ModifierBits::state(uint64_t flags) const {
  unsigned result = 0;
  if (flags & kFlagShift) result |= shift;
  if (flags & kFlagCommand) result |= control;
  if (flags & kFlagControl) result |= super;
  if (flags & kFlagOption) result |= alt;
  return result;
}

ModifierBits readModifierBits(Display* display) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return bits;
  bool altFound = false;
  bool superFound = false;
  bool numLockFound = false;
  // Mod1 to Mod5; Shift, Lock and Control have fixed bits.
  for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
    const unsigned bit = 1u << modifier;
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
      if (keycode == 0) continue;
      const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, 0);
      if (!altFound && (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L ||
                        keysym == XK_Meta_R)) {
        bits.alt = bit;
        altFound = true;
      } else if (!superFound && (keysym == XK_Super_L || keysym == XK_Super_R)) {
        bits.super = bit;
        superFound = true;
      } else if (!numLockFound && keysym == XK_Num_Lock) {
        bits.numLock = bit;
        numLockFound = true;
      }
    }
  }
  XFreeModifiermap(map);
  return bits;
}

// ---- Errors of our own connections ----------------------------------------------------------

namespace {

struct WatchedConnection {
  std::atomic<Display*> display{nullptr};
  std::atomic<unsigned long> errors{0};
};

constexpr size_t kWatchSlots = 8;
WatchedConnection watched[kWatchSlots];
XErrorHandler previousHandler = nullptr;
std::once_flag handlerInstalled;

int countError(Display* display, XErrorEvent* error) {
  for (WatchedConnection& slot : watched) {
    if (slot.display.load() == display) {
      ++slot.errors;
      return 0;
    }
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

}  // namespace

void watchErrors(Display* display) {
  std::call_once(handlerInstalled, [] { previousHandler = XSetErrorHandler(countError); });
  for (WatchedConnection& slot : watched) {
    Display* empty = nullptr;
    if (slot.display.compare_exchange_strong(empty, display)) {
      slot.errors = 0;
      return;
    }
  }
}

void unwatchErrors(Display* display) {
  for (WatchedConnection& slot : watched) {
    Display* expected = display;
    if (slot.display.compare_exchange_strong(expected, nullptr)) return;
  }
}

unsigned long errorCount(Display* display) {
  for (WatchedConnection& slot : watched) {
    if (slot.display.load() == display) return slot.errors.load();
  }
  return 0;
}

}  // namespace vantrel::platform::linux_x11
