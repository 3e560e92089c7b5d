// Named notifications that drive the running shell from outside while debugging: press a hotkey
// by id, replay the keys bound to an id, hold or release Command, evaluate a script file, keep the
// main thread busy for a second.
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

#include "app/app.h"
#include "app/graphemes.h"
#include "common/debug_log.h"
#include "common/settings.h"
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

bool isUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t from = at;
    // A malformed sequence decodes to U+FFFD one byte long; a real U+FFFD takes three.
    if (nextScalar(text, at) == U'\uFFFD' && at - from != 3) return false;
  }
  return true;
}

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
  if (file.bad() || !isUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace

void App::registerDebugTriggers() {
  if (!settings::debugging) return;
  auto& notifications = *platform_.notifications;
  std::weak_ptr<App> weak = weak_from_this();

  for (uint32_t id : triggerIds) {
    const std::string number = std::to_string(id);

    // Exactly what the key tap's report of this id does; the tap itself is not involved.
    notifications.observe("vantrel." + number, [weak, id] {
      if (auto app = weak.lock()) app->hotkeys().hotKeyPressed(id);
    });

    // The bound keys, unmarked, so the key tap takes them for the user's own.
    notifications.observe("vantrel.press." + number, [weak, id] {
      auto app = weak.lock();
      if (!app || !app->hotkeys().keyTap()) return;
      auto binding = app->hotkeys().keyTap()->binding(id);
      // A posted key event carries a 16-bit key code; other codes have no key to post.
      if (!binding || binding->key < 0 || binding->key > 0xFFFF) return;
      auto& poster = *app->platform_.keyPoster;
      (void)poster.postKey(binding->key, true, binding->flags, 0);
      (void)poster.postKey(binding->key, false, binding->flags, 0);
    });
  }

  // The script file is named when the notification arrives, not now.
  notifications.observe("vantrel.eval", [weak] {
    auto app = weak.lock();
    if (!app || !app->bridge().webView()) return;
    const char* path = std::getenv("VANTREL_EVAL");
    if (!path) return;
    auto script = readUtf8File(path);
    if (!script) return;
    app->bridge().webView()->evaluate(*script, [](platform::EvalResult result) {
      debugLog("eval → " + result.value.value_or("-") + " " + result.error.value_or(""));
    });
  });

  // Marked, so the key tap lets them pass like the shell's other synthetic keys.
  for (const CommandTrigger& trigger : commandTriggers) {
    const std::string name = trigger.name;
    const bool down = trigger.down;
    notifications.observe("vantrel.cmd." + name, [weak, name, down] {
      auto app = weak.lock();
      if (!app) return;
      auto& poster = *app->platform_.keyPoster;
      (void)poster.postKey(commandKey, down, down ? platform::kFlagCommand : 0, KeyTap::mark);
      const bool held = (poster.modifierFlags() & platform::kFlagCommand) != 0;
      debugLog("⌘ " + name + " → " + (held ? "true" : "false"));
    });
  }

  // Blocks the main thread, as a slow task would; the key tap's thread must not notice.
  notifications.observe("vantrel.stall", [weak] {
    auto app = weak.lock();
    if (!app) return;
    debugLog("stall 1s");
    app->platform_.clock->sleepMicros(stallMicros);
    debugLog("stall done");
  });
}

}  // namespace vantrel
