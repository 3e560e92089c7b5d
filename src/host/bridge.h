// Encoding values for the page's script.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

// `value` as a script literal (JSON text, a bare scalar allowed), or "null" when it has no JSON
// form (a non-finite number anywhere in it), its strings are not UTF-8 or it nests arrays and
// objects more than 512 levels deep.
std::string jsLiteral(const nlohmann::json& value);

}  // namespace vantrel
