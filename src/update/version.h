// Comparing version texts such as release tags ("v1.4.0", "2.0.1-rc2") with the running build's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantrel {

// The numeric form of a version text: "vV " trimmed from both ends, split at ".", empty pieces
// dropped, and each piece read as the base-10 number in its longest prefix of Unicode numeric
// characters (0 when that prefix is empty, is not all ASCII digits, or overflows 64 bits).
std::vector<int64_t> versionParts(std::string_view version);

// True when `candidate` names a strictly newer version than `than`. Missing trailing components
// count as 0; never fails.
bool isNewerVersion(std::string_view candidate, std::string_view than);

// The running build's version, "0.0.0" when the bundle does not say.
std::string currentVersion(platform::Bundle& bundle);

// True when the code point has the Unicode numeric property (Numeric_Type other than None).
bool isUnicodeNumeric(char32_t codePoint);

}  // namespace vantrel
