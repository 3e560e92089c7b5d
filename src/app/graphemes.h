// User-perceived characters: UTF-8 text split into extended grapheme clusters by the default
// segmentation rules of Unicode 15.0 (the Hangul, emoji, regional-indicator and combining-mark
// rules included).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantrel {

// Decodes the scalar value at `at` in UTF-8 `text` and moves `at` past it. A malformed, overlong,
// surrogate or truncated sequence yields U+FFFD and moves past one byte. Requires
// at < text.size().
char32_t nextScalar(std::string_view text, size_t& at);

// The clusters of `text` in order, as views into it; none for empty text.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The number of clusters of `text`.
size_t graphemeCount(std::string_view text);

}  // namespace vantrel
