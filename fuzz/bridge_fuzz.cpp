// The bridge dispatcher fed arbitrary JSON bodies, on a freshly launched application over the
// simulated platform. It must never crash, and a message that the dispatcher drops must change
// nothing: no page state written, no key posted, no script run, no menu rebuilt, no shot queued.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "common/settings.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "menu/status_menu.h"
#include "platform/json_text.h"
#include "platform/sim/sim_platform.h"

namespace {

using nlohmann::json;
using namespace vantrel;

// Everything a message could act on.
struct Observed {
  std::map<std::string, std::string> defaults;
  std::vector<sim::PostedKey> posted;
  std::vector<std::string> scripts;
  int menus = 0;
  size_t queuedJobs = 0;
  int64_t pasteboardChanges = 0;
  std::string keyHint;
  std::string panelKeyLabel;
  std::string statusText;
  std::optional<platform::Rect> panelRect;
  bool panelOpen = false;
  bool holdingKeyboard = false;
  std::vector<std::pair<int64_t, uint64_t>> tapInterest;
  std::vector<std::string> activations;
  std::vector<std::string> journal;
  size_t timers = 0;
  bool operator==(const Observed&) const = default;
};

Observed observe(sim::SimPlatform& sim, App& app) {
  Observed seen;
  seen.defaults = sim.defaults.values;
  seen.posted = sim.keyPoster.posted;
  seen.scripts = sim.windows.webViews.at(0)->scripts;
  seen.menus = sim.statusBar.items.at(0)->menuCount;
  for (const auto* queue : sim.queues) seen.queuedJobs += queue->tasks.size();
  seen.queuedJobs += sim.mainQueue.tasks.size();
  seen.pasteboardChanges = sim.pasteboard.count;
  seen.keyHint = app.menu().keyHint();
  seen.panelKeyLabel = app.menu().panelKeyLabel();
  seen.statusText = app.menu().statusText();
  seen.panelRect = app.panel().panelRect();
  seen.panelOpen = app.panel().panelOpen();
  seen.holdingKeyboard = app.panel().holdingKeyboard();
  seen.tapInterest = sim.keyTapService.interest;
  seen.activations = sim.workspace.activations;
  seen.journal = sim.journal;
  seen.timers = sim.timers.all.size();
  return seen;
}

// True when the dispatcher must drop `body` without any effect.
bool mustBeDropped(const json& body) {
  if (!body.is_object()) return true;
  const auto type = body.find("type");
  if (type == body.end() || !type->is_string()) return true;
  const auto& name = type->get_ref<const std::string&>();
  const auto field = [&](const char* key) -> const json* {
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
  };
  const auto isString = [&](const char* key) {
    const json* value = field(key);
    return value && value->is_string();
  };
  if (name == "fire") {
    const json* text = field("text");
    return !text || !text->is_string() || text->get_ref<const std::string&>().empty();
  }
  if (name == "log" || name == "status") return !isString("text");
  if (name == "state") return !isString("json");
  static const std::vector<std::string> others = {"pass",       "hotkeys",      "panelRect",
                                                  "closePanel", "grabKeyboard", "releaseKeyboard"};
  for (const auto& known : others) {
    if (name == known) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Read as the web view reads what the page posts.
  const json body =
      vantrel::platform::parseScriptJson(std::string(reinterpret_cast<const char*>(data), size));
  if (body.is_discarded()) return 0;

  vantrel::sim::SimPlatform sim;
  auto app = std::make_shared<vantrel::App>(sim.platform());
  app->applicationDidFinishLaunching();
  sim.settle();
  const bool dropped = mustBeDropped(body);
  const Observed before = observe(sim, *app);

  app->bridge().userContentControllerDidReceive(body);
  if (dropped && !(observe(sim, *app) == before)) {
    std::fprintf(stderr, "a dropped message changed the application: %s\n",
                 body.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::abort();
  }
  // Whatever the message started runs to its end.
  sim.settle();
  sim.advance(1.0);
  return 0;
}
