#include "hotkeys/hotkey_router.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/debug_log.h"
#include "host/bridge.h"
#include "host/page_bridge.h"
#include "hotkeys/key_tap.h"

namespace vantrel {
namespace {

using nlohmann::json;

// A JSON number as a whole number: integers as they are, floating-point values truncated toward
// zero when they fit; none for anything else.
std::optional<int64_t> wholeNumber(const json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double value = std::trunc(it->get<double>());
    // 2^63 is the first double past the range.
    if (std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
      return static_cast<int64_t>(value);
    }
  }
  return std::nullopt;
}

// A hotkey id: a whole number in the table's range (0 to 2^32 - 1). Negative, fractional and
// larger numbers are none, so that no id wraps around onto another one.
std::optional<uint32_t> hotkeyId(const json& entry) {
  auto it = entry.find("id");
  if (it == entry.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    if (value <= UINT32_MAX) return static_cast<uint32_t>(value);
  } else if (it->is_number_integer()) {
    const int64_t value = it->get<int64_t>();
    if (value >= 0 && value <= int64_t{UINT32_MAX}) return static_cast<uint32_t>(value);
  } else if (it->is_number_float()) {
    const double value = it->get<double>();
    if (value >= 0 && value <= double{UINT32_MAX} && std::trunc(value) == value) {
      return static_cast<uint32_t>(value);
    }
  }
  return std::nullopt;
}

// The ids with a fixed meaning; 4 to 10 have none.
constexpr std::pair<uint32_t, PageHook> kPageActions[] = {
    {0, PageHook::trigger}, {1, PageHook::nextGun}, {2, PageHook::nextMagazine}};
constexpr uint32_t kPanelToggle = 3;
// Snipe slot 1 and on.
constexpr uint32_t kFirstSnipe = 11;

bool isTrue(const json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

HotkeyRouter::HotkeyRouter(platform::KeyTapService& service, platform::MainQueue& mainQueue,
                           PageBridge& bridge, Actions actions)
    : service_(service), mainQueue_(mainQueue), bridge_(bridge), actions_(std::move(actions)) {}

HotkeyRouter::~HotkeyRouter() = default;

void HotkeyRouter::startTap() {
  std::weak_ptr<HotkeyRouter> weak = weak_from_this();
  service_.onChordsTaken([weak, &mainQueue = mainQueue_](std::vector<platform::ChordGrab> taken) {
    mainQueue.post([weak, taken = std::move(taken)]() mutable {
      if (auto router = weak.lock()) router->chordsTaken(std::move(taken));
    });
  });
  keyTap_ = std::make_shared<KeyTap>(service_, mainQueue_, [weak](uint32_t id) {
    if (auto router = weak.lock()) router->hotKeyPressed(id);
  });
  if (!keyTap_->start()) debugLog("탭 실패 — 권한을 기다린다");
}

void HotkeyRouter::registerHandlers() {
  bridge_.handle("hotkeys", [this](const json& body) {
    const json* list = message::field(body, "list");
    if (list && list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); })) {
      setHotkeys(*list);
    }
    const std::string* hint = message::stringField(body, "hint");
    const std::string* label = message::stringField(body, "panelLabel");
    if (actions_.keyTexts) actions_.keyTexts(hint ? *hint : "", label ? *label : "");
  });
}

void HotkeyRouter::setTapRunning(bool running) {
  if (!keyTap_) return;
  if (running) {
    keyTap_->start();
  } else {
    keyTap_->stop();
    // A stopped tap takes no chord at all; the menu says why (the permission) on its own.
    chordsTaken({});
  }
}

void HotkeyRouter::setPaused(bool paused) {
  if (keyTap_) keyTap_->setPaused(paused);
}

void HotkeyRouter::releaseAll() {
  table_.clear();
  if (keyTap_) keyTap_->set({});
}

void HotkeyRouter::setHotkeys(const json& list) {
  // Only a list replaces the table.
  if (!list.is_array()) return;
  std::vector<KeyTap::Binding> table;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    auto id = hotkeyId(entry);
    auto key = wholeNumber(entry, "key");
    if (!id || !key) continue;
    uint64_t flags = 0;
    if (isTrue(entry, "meta")) flags |= platform::kFlagCommand;
    if (isTrue(entry, "ctrl")) flags |= platform::kFlagControl;
    if (isTrue(entry, "alt")) flags |= platform::kFlagOption;
    if (isTrue(entry, "shift")) flags |= platform::kFlagShift;
    table.push_back({*id, *key, flags});
  }
  const size_t count = table.size();
  table_ = table;
  pageMayNotKnow_ = true;
  if (keyTap_) keyTap_->set(std::move(table));
  const bool running = keyTap_ && keyTap_->running();
  debugLog("단축키 " + std::to_string(count) + "개, 탭 " + (running ? "true" : "false"));
}

void HotkeyRouter::chordsTaken(std::vector<platform::ChordGrab> outcomes) {
  taken_ = std::move(outcomes);
  updateUnavailable();
}

void HotkeyRouter::updateUnavailable() {
  // The report may be of an earlier table: a chord it does not name counts as taken until the
  // report of the current one comes.
  std::vector<Unavailable> now;
  for (const auto& binding : table_) {
    auto it = std::find_if(taken_.begin(), taken_.end(), [&](const platform::ChordGrab& grab) {
      return grab.key == binding.key && grab.flags == binding.flags;
    });
    if (it == taken_.end() || it->outcome == platform::ChordGrab::Outcome::grabbed) continue;
    if (std::any_of(now.begin(), now.end(),
                    [&](const Unavailable& u) { return u.id == binding.id; }))
      continue;
    now.push_back(
        {binding.id, it->outcome == platform::ChordGrab::Outcome::noKey ? "nokey" : "taken"});
  }
  const bool changed = now != unavailable_;
  unavailable_ = std::move(now);
  // A page starts out knowing of no such binding. One that sent its list anew may have been
  // loaded again, so it hears of the ones there are even when they are the same as before.
  if (changed || (pageMayNotKnow_ && !unavailable_.empty())) {
    pageMayNotKnow_ = false;
    json list = json::array();
    for (const auto& entry : unavailable_) {
      list.push_back({{"id", entry.id}, {"reason", entry.reason}});
    }
    bridge_.call(PageHook::hotkeysUnavailable, {list});
  }
  if (changed && actions_.unavailableChanged) actions_.unavailableChanged();
}

void HotkeyRouter::hotKeyPressed(uint32_t id) {
  debugLog("hotkey " + std::to_string(id));
  for (const auto& [fixedId, hook] : kPageActions) {
    if (id == fixedId) return bridge_.call(hook);
  }
  if (id == kPanelToggle) {
    if (actions_.togglePanel) actions_.togglePanel();
  } else if (id >= kFirstSnipe) {
    bridge_.call(PageHook::snipe, {json(id - kFirstSnipe + 1)});
  }
}

}  // namespace vantrel
