// Encoding values for the page's script.
#include "host/bridge.h"

#include <algorithm>
#include <cmath>
#include <string_view>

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

}  // namespace

namespace message {

const json* field(const json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

const std::string* stringField(const json& body, const char* name) {
  const json* value = field(body, name);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace message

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

}  // namespace vantrel
