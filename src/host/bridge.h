// Encoding values for the page's script, and reading the page's messages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

// `value` as a script literal (JSON text, a bare scalar allowed), or "null" when it has no JSON
// form (a non-finite number anywhere in it), its strings are not UTF-8 or it nests arrays and
// objects more than 512 levels deep.
std::string jsLiteral(const nlohmann::json& value);

// Reading the fields of one of the page's messages.
namespace message {
// The field `name` of `body`, or none.
const nlohmann::json* field(const nlohmann::json& body, const char* name);
// The field `name` of `body` when it is text, or none.
const std::string* stringField(const nlohmann::json& body, const char* name);
}  // namespace message

}  // namespace vantrel
