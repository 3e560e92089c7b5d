// UTF-8 text: decoding one scalar value and checking that bytes are well-formed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vantrel::utf8 {

// Decodes the UTF-8 sequence at the front of `text`: its code point and its length in bytes;
// none for an empty text or a malformed, overlong, surrogate, out-of-range or truncated sequence.
std::optional<std::pair<char32_t, size_t>> decode(std::string_view text);

// Whether all of `text` is well-formed UTF-8; NUL characters are allowed.
bool valid(std::string_view text);

}  // namespace vantrel::utf8
