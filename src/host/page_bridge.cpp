#include "host/page_bridge.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/debug_log.h"
#include "common/settings.h"
#include "host/bridge.h"
#include "platform/json_text.h"

namespace vantrel {
namespace {

using nlohmann::json;

// Every hook of the page: the API object's registration function and the window global it sets.
// The page's API object and `call` are both made from this list.
struct HookEntry {
  PageHook hook;
  const char* registration;
  const char* global;
};
constexpr std::array<HookEntry, 11> kHooks = {{
    {PageHook::trigger, "onTrigger", "__gunTrigger"},
    {PageHook::snipe, "onSnipe", "__gunSnipe"},
    {PageHook::nextGun, "onNextGun", "__gunNextGun"},
    {PageHook::nextMagazine, "onNextMagazine", "__gunNextMagazine"},
    {PageHook::copied, "onCopied", "__gunCopied"},
    {PageHook::copiedOther, "onCopiedOther", "__gunCopiedOther"},
    {PageHook::panel, "onPanel", "__gunPanel"},
    {PageHook::hidden, "onHidden", "__gunHidden"},
    {PageHook::shotAt, "onShotAt", "__gunShotAt"},
    {PageHook::hotkeysUnavailable, "onHotkeysUnavailable", "__gunHotkeysUnavailable"},
    {PageHook::shotFailed, "onShotFailed", "__gunShotFailed"},
}};

const char* globalOf(PageHook hook) {
  for (const auto& entry : kHooks) {
    if (entry.hook == hook) return entry.global;
  }
  return "";
}

}  // namespace

PageBridge::PageBridge(platform::Windows& windows, platform::Screens& screens,
                       platform::Bundle& bundle, platform::Defaults& defaults,
                       platform::MainQueue& mainQueue, platform::Clock& clock, QueueMaker makeQueue,
                       Hooks hooks)
    : windows_(windows),
      screens_(screens),
      bundle_(bundle),
      defaults_(defaults),
      mainQueue_(mainQueue),
      clock_(clock),
      makeQueue_(std::move(makeQueue)),
      hooks_(std::move(hooks)) {}

std::string PageBridge::bridgeScript(bool trustedValue, const std::string& stateLiteral) const {
  std::string script =
      "(() => {\n"
      "  const post = (m) => window.webkit.messageHandlers.gun.postMessage(m)\n"
      "  const hook = (name) => (handler) => { window[name] = handler }\n"
      "  window.__gunTrustedNow = ";
  script += trustedValue ? "true" : "false";
  script +=
      "\n"
      "  window.zindle = {\n"
      "    platform: 'linux',\n"
      "    getState: () => Promise.resolve(";
  script += stateLiteral;
  script +=
      "),\n"
      "    saveState: (s) => post({ type: 'state', json: JSON.stringify(s) }),\n"
      "    setHotkeys: (list, hint, panelLabel) => post({ type: 'hotkeys', list, hint: "
      "String(hint || ''), panelLabel: String(panelLabel || '') }),\n"
      "    pass: () => post({ type: 'pass' }),\n"
      "    fire: (shot) => post({ type: 'fire', text: String(shot.text), after: shot.after || "
      "null, how: shot.how || 'paste', lead: Number(shot.lead) || 0 }),\n"
      "    setStatus: (text) => post({ type: 'status', text: String(text) }),\n"
      "    setPanelRect: (r) => post({ type: 'panelRect', rect: r ? { x: r.x, y: r.y, w: r.w, h: "
      "r.h } : null }),\n"
      "    closePanel: () => post({ type: 'closePanel' }),\n"
      "    grabKeyboard: () => post({ type: 'grabKeyboard' }),\n"
      "    releaseKeyboard: () => post({ type: 'releaseKeyboard' }),\n";
  for (const auto& entry : kHooks) {
    script += std::string("    ") + entry.registration + ": hook('" + entry.global + "'),\n";
  }
  script +=
      "    onTrusted: (handler) => { window.__gunTrusted = handler; "
      "handler(window.__gunTrustedNow) },\n"
      "  }\n"
      "  window.addEventListener('error', (e) => post({ type: 'log', text: `${e.message} "
      "(${e.filename}:${e.lineno})` }))\n"
      "  window.addEventListener('unhandledrejection', (e) => post({ type: 'log', text: `reject "
      "${e.reason}` }))\n"
      "  console.error = (...args) => post({ type: 'log', text: args.join(' ') })\n"
      "})()";
  return script;
}

void PageBridge::call(PageHook hook, const std::vector<json>& arguments) {
  const std::string name = globalOf(hook);
  std::string script = "window." + name + " && window." + name + "(";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) script += ", ";
    script += jsLiteral(arguments[i]);
  }
  script += ")";
  if (webView_) webView_->evaluate(script);
}

void PageBridge::setTrusted(bool trusted) {
  trusted_ = trusted;
  const char* word = trusted ? "true" : "false";
  if (webView_) {
    webView_->evaluate(std::string("window.__gunTrustedNow = ") + word +
                       "; window.__gunTrusted && window.__gunTrusted(" + word + ")");
  }
}

std::string PageBridge::savedStateLiteral() {
  const std::string key(settings::stateKey);
  auto stored = defaults_.string(key);
  if (!stored) {
    // Something other than text (a number, an object) is stored: not ours to overwrite unseen.
    if (defaults_.contains(key)) stateSaver().keepAsideFirst();
    return "null";
  }
  // The page's own JSON.stringify writes lone surrogates as escapes; they are read as U+FFFD.
  json parsed = platform::parseScriptJson(std::move(*stored));
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
    stateSaver().keepAsideFirst();
    return "null";
  }
  std::string literal = jsLiteral(parsed);
  // An object or array gives "null" only when it nests too deeply to encode.
  if (literal == "null") stateSaver().keepAsideFirst();
  return literal;
}

StateSaver& PageBridge::stateSaver() {
  if (!stateSaver_) {
    std::weak_ptr<PageBridge> weak = weak_from_this();
    stateSaver_ = std::make_unique<StateSaver>(defaults_, mainQueue_, makeQueue_("vantrel.state"),
                                               std::string(settings::stateKey),
                                               [weak](const SaveOutcome& outcome) {
                                                 if (auto bridge = weak.lock())
                                                   bridge->stateSaved(outcome);
                                               });
  }
  return *stateSaver_;
}

void PageBridge::stateSaved(const SaveOutcome& outcome) {
  if (outcome.keptIn) {
    writeStandardError("vantrel: the saved page state could not be read; it was kept in " +
                       *outcome.keptIn + "\n");
  }
  const bool failed = outcome.error || outcome.keepAsideFailed;
  if (failed == saveFailing_) return;
  saveFailing_ = failed;
  // Said once when saving starts to fail; the menu shows it until a save succeeds again.
  if (outcome.keepAsideFailed) {
    writeStandardError(
        "vantrel: the saved page state could not be read or kept aside; nothing is saved until "
        "it is, trying again at the next change\n");
  } else if (outcome.error) {
    writeStandardError("vantrel: the page state could not be saved (" + *outcome.error +
                       "); trying again at the next change\n");
  }
  if (hooks_.changed) hooks_.changed();
}

void PageBridge::flushSaves() {
  if (stateSaver_) stateSaver_->flush();
}

void PageBridge::stopSaving() {
  stateSaver().stop();
}

void PageBridge::handle(const std::string& type, Handler handler) {
  handlers_[type] = std::move(handler);
}

void PageBridge::userContentControllerDidReceive(const json& body) {
  if (!body.is_object()) return;
  const std::string* type = message::stringField(body, "type");
  if (!type) return;

  if (*type == "log") {
    if (const std::string* text = message::stringField(body, "text")) {
      writeStandardError("[web] " + *text + "\n");
    }
  } else if (*type == "state") {
    if (const std::string* text = message::stringField(body, "json")) stateSaver().save(*text);
  } else if (auto handler = handlers_.find(*type); handler != handlers_.end()) {
    handler->second(body);
  }
}

}  // namespace vantrel
