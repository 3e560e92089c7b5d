// The caret of Qt 5's plain text editor (QPlainTextEdit) from what its accessibility bridge says.
//
// The bridge counts offsets in UTF-16 code units. It gives each character its right x and its
// right place among the lines of its own paragraph (text block), but places every block at the
// top of the first block in view, and takes the vertical scroll bar's value (a number of lines)
// off as if it were pixels. The caret's line is rebuilt from that: the line breaks before the
// caret, the scroll bar's value, the line height, the document's margin above its first block,
// and the wrapped blocks before the caret. The scroll bar counts the lines of each block laid
// out since the text last changed (Qt lays out what comes into view) and one line for any other,
// and only a laid-out block gives its characters extents: so the blocks before the top of the
// view are told apart from those in it, whose lines after the first move the caret down.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

// The text before a position, cut into its blocks.
struct QtBlocks {
  // The offset (UTF-16 code units) where each block starts, the position's own block last.
  std::vector<int64_t> starts;
  // How wide each block is at most, in widths of a Latin letter (a tab counts 8, a wide
  // character 2, a joiner or modifier nothing); the position's block counts up to the position.
  std::vector<int64_t> widths;
  // The position, in UTF-16 code units.
  int64_t end = 0;
};
QtBlocks qtBlocks(std::string_view before);

// What one round of questions told about a text position.
struct QtReport {
  QtBlocks blocks;
  // The extents of the character at the position and of the one before it.
  std::optional<Rect> at;
  std::optional<Rect> previous;
  // The vertical scroll bar's value; 0 when it is hidden.
  int64_t scroll = 0;
  // The text element's own rectangle.
  std::optional<Rect> field;
};

// The offsets whose character extents are needed besides: the first character and the line
// break of each block before the position that may be wrapped onto several lines (the nearest
// 64), and the start of the line above when the position starts an empty last line.
std::vector<int64_t> qtFurtherOffsets(const QtReport& report);

// The caret's rectangle (its left edge, its line's top and height, no width) from the report and
// the extents asked for by qtFurtherOffsets; none when Qt gave no usable character extents.
std::optional<Rect> qtCaretRect(const QtReport& report,
                                const std::map<int64_t, std::optional<Rect>>& further);

}  // namespace vantrel::platform::linux_x11
