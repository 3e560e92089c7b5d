// The bridge between the page and the shell: the script that installs the page's API object,
// page hook calls, the saved page state and the dispatcher of the page's messages.
#include "host/bridge.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/app.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "fire/fire_engine.h"
#include "platform/json_text.h"

namespace vantrel {
namespace {

using nlohmann::json;

// The encoder descends one call per level of nesting; deeper values are refused rather than run
// the stack out.
constexpr int kMaxDepth = 512;

bool allFinite(const json& value, int depth = 0) {
  switch (value.type()) {
    case json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case json::value_t::array:
    case json::value_t::object:
      if (depth >= kMaxDepth) return false;
      for (const auto& element : value) {
        if (!allFinite(element, depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

// U+2028 and U+2029 are valid in JSON strings but were line terminators in older script engines;
// escaping them keeps the literal safe in any script context. The text is copied once, in one
// pass: replacing in place would move the rest of the text for every separator.
void escapeLineSeparators(std::string& text) {
  const std::string_view lead = "\xE2\x80";
  size_t at = text.find(lead);
  if (at == std::string::npos) return;
  std::string escaped;
  escaped.reserve(text.size() + 16);
  size_t copied = 0;
  for (; at != std::string::npos; at = text.find(lead, at)) {
    const char last = at + 2 < text.size() ? text[at + 2] : '\0';
    if (last != '\xA8' && last != '\xA9') {
      at += 2;
      continue;
    }
    escaped.append(text, copied, at - copied);
    escaped += last == '\xA8' ? "\\u2028" : "\\u2029";
    at += 3;
    copied = at;
  }
  if (copied == 0) return;
  escaped.append(text, copied);
  text = std::move(escaped);
}

const json* field(const json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

const std::string* stringField(const json& body, const char* name) {
  const json* value = field(body, name);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string jsLiteral(const json& value) {
  if (!allFinite(value)) return "null";
  try {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::strict);
    escapeLineSeparators(text);
    return text;
  } catch (const json::exception&) {
    return "null";
  }
}

std::string App::bridgeScript(bool trustedValue, const std::string& stateLiteral) const {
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
      "    releaseKeyboard: () => post({ type: 'releaseKeyboard' }),\n"
      "    onTrigger: hook('__gunTrigger'),\n"
      "    onSnipe: hook('__gunSnipe'),\n"
      "    onNextGun: hook('__gunNextGun'),\n"
      "    onNextMagazine: hook('__gunNextMagazine'),\n"
      "    onCopied: hook('__gunCopied'),\n"
      "    onCopiedOther: hook('__gunCopiedOther'),\n"
      "    onPanel: hook('__gunPanel'),\n"
      "    onHidden: hook('__gunHidden'),\n"
      "    onShotAt: hook('__gunShotAt'),\n"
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

void App::call(const std::string& name, const std::vector<json>& arguments) {
  std::string script = "window." + name + " && window." + name + "(";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) script += ", ";
    script += jsLiteral(arguments[i]);
  }
  script += ")";
  if (webView) webView->evaluate(script);
}

std::string App::savedStateLiteral() {
  const std::string key(settings::stateKey);
  auto stored = platform_.defaults->string(key);
  if (!stored) {
    // Something other than text (a number, an object) is stored: not ours to overwrite unseen.
    if (platform_.defaults->contains(key)) stateSaver().keepAsideFirst();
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

StateSaver& App::stateSaver() {
  if (!stateSaver_) {
    std::weak_ptr<App> weak = weak_from_this();
    stateSaver_ = std::make_unique<StateSaver>(
        *platform_.defaults, *platform_.mainQueue, platform_.makeSerialQueue("vantrel.state"),
        std::string(settings::stateKey), [weak](const SaveOutcome& outcome) {
          if (auto app = weak.lock()) app->stateSaved(outcome);
        });
  }
  return *stateSaver_;
}

void App::stateSaved(const SaveOutcome& outcome) {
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
  refreshMenu();
}

void App::flushSaves() {
  if (stateSaver_) stateSaver_->flush();
}

void App::stopSaving() {
  stateSaver().stop();
}

void App::userContentControllerDidReceive(const json& body) {
  if (!body.is_object()) return;
  const std::string* type = stringField(body, "type");
  if (!type) return;

  if (*type == "log") {
    if (const std::string* text = stringField(body, "text")) {
      writeStandardError("[web] " + *text + "\n");
    }
  } else if (*type == "fire") {
    const std::string* text = stringField(body, "text");
    if (!text || text->empty()) return;
    std::optional<std::string> after;
    if (const std::string* value = stringField(body, "after")) after = *value;
    const std::string* how = stringField(body, "how");
    const bool typed = how && *how == "type";
    const json* lead = field(body, "lead");
    fireEngine_->fire(*text, after, typed, lead && lead->is_number() ? lead->get<double>() : 0.0);
  } else if (*type == "pass") {
    fireEngine_->passPaste();
  } else if (*type == "hotkeys") {
    const json* list = field(body, "list");
    if (list && list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); })) {
      setHotkeys(*list);
    }
    const std::string* hint = stringField(body, "hint");
    const std::string* label = stringField(body, "panelLabel");
    keyHint = hint ? *hint : "";
    panelKeyLabel = label ? *label : "";
    refreshMenu();
  } else if (*type == "state") {
    if (const std::string* text = stringField(body, "json")) stateSaver().save(*text);
  } else if (*type == "status") {
    if (const json* text = field(body, "text")) setStatusText(*text);
  } else if (*type == "panelRect") {
    panelRect.reset();
    const json* rect = field(body, "rect");
    if (rect && rect->is_object()) {
      const json* x = field(*rect, "x");
      const json* y = field(*rect, "y");
      const json* w = field(*rect, "w");
      const json* h = field(*rect, "h");
      if (x && y && w && h && x->is_number() && y->is_number() && w->is_number() &&
          h->is_number()) {
        panelRect =
            platform::Rect{x->get<double>(), y->get<double>(), w->get<double>(), h->get<double>()};
      }
    }
  } else if (*type == "closePanel") {
    setPanel(false);
  } else if (*type == "grabKeyboard") {
    grabKeyboard();
  } else if (*type == "releaseKeyboard") {
    releaseKeyboard();
  }
}

}  // namespace vantrel
