#include "menu/debug_triggers.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/graphemes.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "common/utf8.h"
#include "host/page_bridge.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"

namespace vantrel {
namespace {

constexpr std::array<uint32_t, 13> triggerIds = {0, 1, 2, 3, 11, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr int64_t commandKey = 55;
// How long "vantrel.stall" keeps the main thread busy.
constexpr uint32_t stallMicros = 1'000'000;

struct CommandTrigger {
  const char* name;
  bool down;
};
constexpr std::array<CommandTrigger, 2> commandTriggers = {{{"down", true}, {"up", false}}};

std::optional<std::string> readUtf8File(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  try {
    // A read error (a directory, for one) throws out of the stream buffer.
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (file.bad() || !utf8::valid(text)) return std::nullopt;
  return text;
}

}  // namespace

DebugTriggers::DebugTriggers(platform::Notifications& notifications, platform::KeyPoster& poster,
                             platform::Clock& clock, std::weak_ptr<HotkeyRouter> hotkeys,
                             std::weak_ptr<PageBridge> bridge)
    : notifications_(notifications),
      poster_(poster),
      clock_(clock),
      hotkeys_(std::move(hotkeys)),
      bridge_(std::move(bridge)) {}

void DebugTriggers::registerDebugTriggers() {
  if (!settings::debugging) return;
  auto& notifications = notifications_;
  platform::KeyPoster* poster = &poster_;
  platform::Clock* clock = &clock_;
  std::weak_ptr<HotkeyRouter> weakHotkeys = hotkeys_;
  std::weak_ptr<PageBridge> weakBridge = bridge_;

  for (uint32_t id : triggerIds) {
    const std::string number = std::to_string(id);

    // Exactly what the key tap's report of this id does; the tap itself is not involved.
    notifications.observe("vantrel." + number, [weakHotkeys, id] {
      if (auto hotkeys = weakHotkeys.lock()) hotkeys->hotKeyPressed(id);
    });

    // The bound keys, unmarked, so the key tap takes them for the user's own.
    notifications.observe("vantrel.press." + number, [weakHotkeys, poster, id] {
      auto hotkeys = weakHotkeys.lock();
      if (!hotkeys || !hotkeys->keyTap()) return;
      auto binding = hotkeys->keyTap()->binding(id);
      // A posted key event carries a 16-bit key code; other codes have no key to post.
      if (!binding || binding->key < 0 || binding->key > 0xFFFF) return;
      (void)poster->postKey(binding->key, true, binding->flags, 0);
      (void)poster->postKey(binding->key, false, binding->flags, 0);
    });
  }

  // The script file is named when the notification arrives, not now.
  notifications.observe("vantrel.eval", [weakBridge] {
    auto bridge = weakBridge.lock();
    if (!bridge || !bridge->webView()) return;
    const char* path = std::getenv("VANTREL_EVAL");
    if (!path) return;
    auto script = readUtf8File(path);
    if (!script) return;
    bridge->webView()->evaluate(*script, [](platform::EvalResult result) {
      debugLog("eval → " + result.value.value_or("-") + " " + result.error.value_or(""));
    });
  });

  // Marked, so the key tap lets them pass like the shell's other synthetic keys.
  for (const CommandTrigger& trigger : commandTriggers) {
    const std::string name = trigger.name;
    const bool down = trigger.down;
    notifications.observe("vantrel.cmd." + name, [poster, name, down] {
      (void)poster->postKey(commandKey, down, down ? platform::kFlagCommand : 0, KeyTap::mark);
      const bool held = (poster->modifierFlags() & platform::kFlagCommand) != 0;
      debugLog("⌘ " + name + " → " + (held ? "true" : "false"));
    });
  }

  // Blocks the main thread, as a slow task would; the key tap's thread must not notice.
  notifications.observe("vantrel.stall", [clock] {
    debugLog("stall 1s");
    clock->sleepMicros(stallMicros);
    debugLog("stall done");
  });
}

}  // namespace vantrel
