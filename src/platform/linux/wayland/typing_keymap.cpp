#include "platform/linux/wayland/typing_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <map>

namespace vantrel::platform::linux_wayland {
namespace {

// XKB keycodes a keymap may use: evdev codes 1..247 plus 8.
constexpr uint32_t kFirstKeycode = 9;
constexpr uint32_t kLastKeycode = 255;

std::string keymapText(const std::vector<std::pair<uint32_t, uint32_t>>& keys) {
  std::string text = "xkb_keymap {\nxkb_keycodes \"";
  text += kTypingKeymapName;
  text += "\" {\nminimum = 8;\nmaximum = 255;\n";
  for (const auto& [keycode, keysym] : keys) {
    text += "<K" + std::to_string(keycode) + "> = " + std::to_string(keycode) + ";\n";
  }
  text +=
      "};\nxkb_types \"vantrel\" { include \"complete\" };\n"
      "xkb_compatibility \"vantrel\" { include \"complete\" };\n"
      "xkb_symbols \"vantrel\" {\n";
  for (const auto& [keycode, keysym] : keys) {
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) continue;
    text += "key <K" + std::to_string(keycode) + "> { [ " + name + " ] };\n";
  }
  text += "};\n};\n";
  return text;
}

}  // namespace

uint32_t keysymFor(char32_t codePoint) {
  if (codePoint == U'\n' || codePoint == U'\r') return XKB_KEY_Return;
  if (codePoint == U'\t') return XKB_KEY_Tab;
  if (codePoint == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    return XKB_KEY_NoSymbol;
  }
  return xkb_utf32_to_keysym(codePoint);
}

std::vector<TypingPart> planTyping(const std::vector<uint32_t>& keysyms,
                                   const std::set<uint32_t>& avoid) {
  std::vector<uint32_t> free;
  for (uint32_t keycode = kFirstKeycode; keycode <= kLastKeycode; ++keycode) {
    if (!avoid.count(keycode)) free.push_back(keycode);
  }
  std::vector<TypingPart> parts;
  if (free.empty()) return parts;
  std::map<uint32_t, uint32_t> assigned;  // keysym -> keycode in the current part
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  TypingPart part;
  auto close = [&] {
    if (part.keycodes.empty()) return;
    part.keymap = keymapText(keys);
    parts.push_back(std::move(part));
    part = {};
    keys.clear();
    assigned.clear();
  };
  for (uint32_t keysym : keysyms) {
    auto found = assigned.find(keysym);
    if (found == assigned.end()) {
      if (keys.size() == free.size()) close();
      const uint32_t keycode = free[keys.size()];
      keys.emplace_back(keycode, keysym);
      found = assigned.emplace(keysym, keycode).first;
    }
    part.keycodes.push_back(found->second);
  }
  close();
  return parts;
}

std::u32string codePoints(const std::u16string& text) {
  std::u32string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      result.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      result.push_back(0xFFFD);
    } else {
      result.push_back(unit);
    }
  }
  return result;
}

}  // namespace vantrel::platform::linux_wayland
