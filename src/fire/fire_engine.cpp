#include "fire/fire_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "app/graphemes.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "fire/caret_locator.h"
#include "host/bridge.h"
#include "host/page_bridge.h"
#include "hotkeys/key_tap.h"
#include "watchers/clipboard_watcher.h"

namespace vantrel {
namespace {

constexpr uint32_t kModifierPoll = 10000;
constexpr uint32_t kLeadCap = 400000;
constexpr uint16_t kKeyTab = 48;
constexpr uint16_t kKeyReturn = 36;
// Shift, Control and Option: the modifiers a shot waits to see released.
constexpr uint64_t kWaitedModifiers = 0xE0000;
// The longest wait, in seconds, for the application in front to read a pasted shot.
constexpr double kPasteReadWait = 1.0;
// How old, in seconds, a probe run ahead may be when its shot starts: the page's decision takes
// milliseconds; the caret of a shot fired later is read afresh.
constexpr double kAheadAge = 0.25;

// The lead in milliseconds as microseconds: negative or not a number is 0, above 400 ms is 400 ms.
uint32_t leadMicros(double lead) {
  if (lead > 400) return kLeadCap;
  if (std::isnan(lead) || lead < 0) return 0;
  return static_cast<uint32_t>(lead * 1000);
}

// Typing cannot carry line breaks or tabs, so such text is pasted.
bool typeable(const std::string& text) {
  for (std::string_view cluster : graphemeClusters(text)) {
    if (cluster == "\t") return false;
    size_t at = 0;
    switch (nextScalar(cluster, at)) {
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x0D:
      case 0x85:
      case 0x2028:
      case 0x2029:
        return false;
      default:
        break;
    }
  }
  return true;
}

// With debugging on, a log line "mark <what> <monotonic seconds>": the steps of a shot, for
// measuring the shell's own share of it.
void mark(platform::Clock& clock, const char* what) {
  if (!settings::debugging) return;
  char line[80];
  std::snprintf(line, sizeof line, "mark %s %.6f", what, clock.monotonicSeconds());
  debugLog(line);
}

std::u16string utf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c = nextScalar(text, at);
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

}  // namespace

FireEngine::FireEngine(platform::KeyPoster& poster, platform::Pasteboard& pasteboard,
                       platform::Clock& clock, platform::MainQueue& mainQueue,
                       platform::Accessibility& accessibility, std::shared_ptr<CaretLocator> caret,
                       std::weak_ptr<ClipboardWatcher> clipboard,
                       std::unique_ptr<platform::SerialQueue> queue, Hooks hooks)
    : accessibility_(accessibility),
      // Braces: aggregate initialisation through make_shared's parentheses is not taken by every
      // compiler yet.
      parts_(new Parts{poster, pasteboard, clock, mainQueue, std::move(caret), std::move(clipboard),
                       std::move(hooks)}),
      queue_(std::move(queue)) {}

FireEngine::~FireEngine() {
  parts_->alive = false;
}

bool FireEngine::tap(platform::KeyPoster& poster, uint16_t key, uint64_t flags) {
  return poster.tapKey(key, flags, KeyTap::mark);
}

void FireEngine::fire(const std::string& text, const std::optional<std::string>& after, bool typed,
                      double lead) {
  const uint32_t leadTime = leadMicros(lead);
  const bool typeMode = typed && typeable(text);

  if (settings::dryRun) {
    debugLog("발사(연습) " + jsLiteral(text) + " after=" + after.value_or("-"));
    if (parts_->hooks.showShot) parts_->hooks.showShot(parts_->caret->caretPoint(), text);
    return;
  }
  if (!accessibility_.isTrusted()) {
    debugLog("권한 없음 — 안 쏨");
    if (parts_->hooks.untrusted) parts_->hooks.untrusted();
    return;
  }

  queue_->async([parts = parts_, typeMode = typeMode, text, leadTime, after,
                 ticket = ++queued_]() mutable {
    const JobEnd end{*parts};
    if (!parts->alive) return;
    platform::Clock& clock = parts->clock;
    mark(clock, "job");
    platform::KeyPoster& poster = parts->poster;
    platform::Pasteboard& pasteboard = parts->pasteboard;
    auto showShot = [&](std::optional<platform::Point> at) {
      if (parts->alive && parts->hooks.showShot) parts->hooks.showShot(at, text);
    };

    // Let go of Shift, Control and Option first (for at most a second): they would change the
    // keys the shot posts. Command is not waited for.
    const double deadline = clock.monotonicSeconds() + settings::modifierWait;
    while (clock.monotonicSeconds() < deadline && (poster.modifierFlags() & kWaitedModifiers)) {
      clock.sleepMicros(kModifierPoll);
    }

    // Before anything is inserted: where the shot will start.
    const auto caret = caretFor(*parts, ticket);
    mark(clock, "probed");

    // Typed keys that would not land as they are (an input method would change them) give way
    // to a paste.
    if (typeMode) {
      if (auto obstacle = poster.typingObstacle()) {
        debugLog("타자 대신 붙여넣기: " + *obstacle);
        typeMode = false;
      }
      mark(clock, "checked");
    }

    bool pasteRead = true;
    // The application that may ask before it pastes the text's lines.
    std::optional<std::string> linesAsker;
    // Whether the keys of the text (or the paste chord) went out.
    bool posted = false;
    if (typeMode) {
      parts->mainQueue.postSync([&] { showShot(caret); });
      mark(clock, "shown");
      clock.sleepMicros(leadTime);
      const std::u16string units = utf16(text);
      posted = poster.typeText(units, KeyTap::mark);
      clock.sleepMicros(settings::afterType);
    } else {
      int64_t written = 0;
      parts->mainQueue.postSync([&] {
        showShot(caret);
        pasteboard.setString(text);
        written = pasteboard.changeCount();
        if (auto clipboard = parts->clipboard.lock()) clipboard->noteOwnWrite(written);
      });
      mark(clock, "shown");
      // The pause runs from the clipboard write; the chord is looked up meanwhile.
      const double writtenAt = clock.monotonicSeconds();
      poster.readyPaste();
      // A terminal may hold text of several lines back until the user confirms it in a prompt
      // of its own, which a follow-up key would answer in the user's place.
      if (text.find_first_of("\r\n") != std::string::npos) {
        linesAsker = poster.asksBeforePastingLines();
      }
      const long pause = static_cast<long>(std::max(leadTime, settings::beforePaste));
      const long spent = std::lround((clock.monotonicSeconds() - writtenAt) * 1e6);
      clock.sleepMicros(static_cast<uint32_t>(std::max(0L, pause - spent)));
      mark(clock, "slept");
      posted = poster.postPaste(KeyTap::mark);
      if (posted && linesAsker) {
        debugLog("여러 줄 붙여넣기 — 터미널이 확인을 물을 수 있음 (" + *linesAsker + ")" +
                 (after == "tab" || after == "enter" ? ", 후속 키는 보내지 않음" : ""));
      }
      if (posted) {
        // The application in front asks for the text after the chord, at its own pace; a key
        // sent before it has the text (the follow-up key, or the next shot's clipboard write)
        // would land first. The usual pause after the chord is taken as part of that wait.
        const double chordAt = clock.monotonicSeconds();
        pasteRead = pasteboard.waitUntilRead(written, kPasteReadWait);
        const long waited = std::lround(std::max(0.0, clock.monotonicSeconds() - chordAt) * 1e6);
        if (waited < static_cast<long>(settings::afterPaste)) {
          clock.sleepMicros(settings::afterPaste - static_cast<uint32_t>(waited));
        }
      }
    }

    const std::string shot = std::string(typeMode ? "타자" : "붙여넣기") + " " +
                             std::to_string(graphemeCount(text)) +
                             "자 after=" + after.value_or("-");
    if (!posted) {
      // The text did not land (or not all of it): no follow-up key, which would act on whatever
      // the field holds, and the page takes the shot back.
      debugLog("쏘지 못함 — 키를 보내지 못함: " + shot);
      parts->mainQueue.postSync([&] {
        if (parts->alive && parts->hooks.shotFailed) {
          parts->hooks.shotFailed(text, typeMode ? "type" : "paste");
        }
      });
      return;
    }

    std::optional<uint16_t> followUp;
    if (after == "tab") followUp = kKeyTab;
    if (after == "enter") followUp = kKeyReturn;
    if (linesAsker) followUp.reset();
    bool followUpPosted = true;
    if (followUp) {
      clock.sleepMicros(typeMode ? settings::afterType : settings::beforeAfterKey);
      followUpPosted = tap(poster, *followUp, 0);
    }

    std::string line = "발사 " + shot;
    if (poster.modifierFlags() & platform::kFlagCommand) line += " (⌘ 눌린 채)";
    if (!pasteRead) line += " (아무도 읽지 않음)";
    if (!followUpPosted) line += " (후속 키를 보내지 못함)";
    debugLog(line);
  });
}

std::optional<platform::Point> FireEngine::caretFor(Parts& parts, uint64_t ticket) {
  std::optional<Parts::Ahead> ahead;
  {
    std::lock_guard<std::mutex> guard(parts.aheadMutex);
    ahead.swap(parts.ahead);
  }
  if (ahead && ahead->point && ahead->ticket + 1 == ticket &&
      parts.clock.monotonicSeconds() - ahead->at <= kAheadAge) {
    return ahead->point;
  }
  return parts.caret->caretPoint();
}

void FireEngine::probeAhead() {
  if (settings::dryRun || !accessibility_.isTrusted()) return;
  if (parts_->done != queued_) parts_->caret->prepare();
  queue_->async([parts = parts_, ticket = ++queued_] {
    const JobEnd end{*parts};
    if (!parts->alive) return;
    Parts::Ahead ahead;
    ahead.ticket = ticket;
    ahead.at = parts->clock.monotonicSeconds();
    mark(parts->clock, "probing");
    ahead.point = parts->caret->caretPoint(true);
    mark(parts->clock, "ahead");
    std::lock_guard<std::mutex> guard(parts->aheadMutex);
    parts->ahead = ahead;
  });
}

void FireEngine::registerHandlers(PageBridge& bridge) {
  using nlohmann::json;
  bridge.handle("fire", [this](const json& body) {
    const std::string* text = message::stringField(body, "text");
    if (!text || text->empty()) return;
    std::optional<std::string> after;
    if (const std::string* value = message::stringField(body, "after")) after = *value;
    const std::string* how = message::stringField(body, "how");
    const bool typed = how && *how == "type";
    const json* lead = message::field(body, "lead");
    fire(*text, after, typed, lead && lead->is_number() ? lead->get<double>() : 0.0);
  });
  bridge.handle("pass", [this](const json&) { passPaste(); });
}

void FireEngine::passPaste() {
  if (!accessibility_.isTrusted() || settings::dryRun) return;
  ++queued_;
  queue_->async([parts = parts_] {
    const JobEnd end{*parts};
    platform::KeyPoster* poster = &parts->poster;
    if (poster->postPaste(KeyTap::mark)) {
      debugLog("흘려보냄 ⌘V");
    } else {
      debugLog("⌘V를 흘려보내지 못함");
    }
  });
}

}  // namespace vantrel
