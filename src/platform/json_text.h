// Reading JSON text written by the page's script engine.
//
// The engine's JSON.stringify writes a string's lone surrogate (half of a UTF-16 pair without its
// other half) as an escape such as "\ud800". Such an escape names no character, and the JSON
// library refuses the whole text for it; these helpers read it as U+FFFD, the replacement
// character, and keep everything else as it is.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vantrel::platform {

namespace json_text_detail {

// The code unit of the escape "\uXXXX" starting at `at`; -1 when there is none there.
inline long escapedUnit(const std::string& text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace json_text_detail

// Rewrites every escaped lone surrogate in the JSON text `text` as "\uFFFD", in place (the text
// keeps its length). An escaped high surrogate directly followed by an escaped low surrogate is a
// pair and stays; "\\ud800" is an escaped backslash followed by plain text and stays too.
inline void replaceLoneSurrogateEscapes(std::string& text) {
  using json_text_detail::escapedUnit;
  size_t at = text.find('\\');
  while (at != std::string::npos) {
    const long unit = escapedUnit(text, at);
    size_t next = at + 2;  // past "\x", whatever x is: an escaped backslash never starts another
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const long partner = unit <= 0xDBFF ? escapedUnit(text, at + 6) : -1;
      if (partner >= 0xDC00 && partner <= 0xDFFF) {
        next = at + 12;
      } else {
        text.replace(at + 2, 4, "FFFD");
        next = at + 6;
      }
    }
    at = next < text.size() ? text.find('\\', next) : std::string::npos;
  }
}

// Parses `text` as JSON after `replaceLoneSurrogateEscapes`; a discarded value when it is not JSON.
inline nlohmann::json parseScriptJson(std::string text) {
  replaceLoneSurrogateEscapes(text);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace vantrel::platform
