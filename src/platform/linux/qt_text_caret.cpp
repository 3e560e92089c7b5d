#include "platform/linux/qt_text_caret.h"

#include <algorithm>
#include <cmath>

namespace vantrel::platform::linux_x11 {
namespace {

// The margin Qt's text documents keep around their text, above the first block among others.
constexpr double kDocumentMargin = 4.0;
// A rectangle must be taller than this to count.
constexpr double kMinimumHeight = 1.0;
// The widest a Latin letter is taken to be, as a share of the line height.
constexpr double kLetterWidth = 0.6;
// The most blocks before the caret whose wrapping is looked at.
constexpr size_t kMostBlocks = 64;
// A line inside a block lies this many line heights below the one before, at least and at most.
constexpr double kShortestStep = 0.7;
constexpr double kLongestStep = 1.05;

bool usable(const std::optional<Rect>& rect) {
  return rect && rect->h > kMinimumHeight;
}

// How many Latin letters wide a character is at most.
int64_t letters(char32_t c) {
  if (c == U'\t') return 8;
  // Joiners, variation selectors and skin-tone modifiers join the character before them.
  if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF)) return 0;
  return c >= 0x1100 ? 2 : 1;
}

// Which character's extents place the caret, and where.
struct Anchor {
  double x = 0;
  double top = 0;
  double height = 0;
  // The block of that character.
  size_t block = 0;
  // The caret starts a block and Qt placed nothing at it (the empty last block): its x is where
  // the block above starts.
  bool afterBreak = false;
};

std::optional<Anchor> anchorOf(const QtReport& report) {
  const auto& starts = report.blocks.starts;
  if (starts.empty()) return std::nullopt;
  const size_t last = starts.size() - 1;
  if (usable(report.at)) return Anchor{report.at->x, report.at->y, report.at->h, last, false};
  if (!usable(report.previous)) return std::nullopt;
  const Rect& previous = *report.previous;
  if (last > 0 && starts[last] == report.blocks.end) {
    return Anchor{previous.x, previous.y, previous.h, last - 1, true};
  }
  return Anchor{previous.maxX(), previous.y, previous.h, last, false};
}

// The blocks before the anchor's that may be wrapped onto several lines, nearest first.
std::vector<size_t> wrappable(const QtReport& report, const Anchor& anchor) {
  const auto& blocks = report.blocks;
  const double room = report.field && report.field->w > 2 * kDocumentMargin
                          ? report.field->w - 2 * kDocumentMargin
                          : 0;
  std::vector<size_t> found;
  for (size_t b = anchor.block; b > 0 && found.size() < kMostBlocks; --b) {
    const size_t block = b - 1;
    // An empty block holds one line.
    if (blocks.starts[block + 1] - 1 <= blocks.starts[block]) continue;
    if (static_cast<double>(blocks.widths[block]) * kLetterWidth * anchor.height > room) {
      found.push_back(block);
    }
  }
  return found;
}

// What the extents of a wrappable block's first character and line break tell.
struct Measured {
  size_t block = 0;
  // Qt has laid it out (it has been in view since the text last changed): the scroll bar counts
  // its lines; otherwise it counts it as one line.
  bool laidOut = false;
  // How far its last line lies below its first.
  double below = 0;
};

// The step between the lines inside a block (a little less than the step between blocks): the
// whole-pixel step near the line height that divides what the wrapped blocks measure best, the
// larger of equals; the line height when none is wrapped.
double innerStep(const std::vector<Measured>& measured, double height) {
  double least = 0;
  for (const auto& m : measured) {
    if (m.below > 0 && (least == 0 || m.below < least)) least = m.below;
  }
  double best = height;
  double bestMiss = 0;
  bool found = false;
  for (int lines = 1; least / lines >= kShortestStep * height; ++lines) {
    const double step = least / lines;
    if (step > kLongestStep * height) continue;
    double miss = std::abs(step - std::round(step));
    for (const auto& m : measured) miss += std::abs(m.below / step - std::round(m.below / step));
    if (!found || miss < bestMiss - 1e-9) {
      best = step;
      bestMiss = miss;
      found = true;
    }
  }
  return best;
}

}  // namespace

QtBlocks qtBlocks(std::string_view before) {
  QtBlocks blocks;
  blocks.starts.push_back(0);
  blocks.widths.push_back(0);
  int64_t units = 0;
  for (size_t at = 0; at < before.size();) {
    const auto lead = static_cast<unsigned char>(before[at]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 1;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length && at + i < before.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(before[at + i]) & 0x3F);
    }
    at += length;
    units += c >= 0x10000 ? 2 : 1;
    if (c == U'\n') {
      blocks.starts.push_back(units);
      blocks.widths.push_back(0);
    } else {
      blocks.widths.back() += letters(c);
    }
  }
  blocks.end = units;
  return blocks;
}

std::vector<int64_t> qtFurtherOffsets(const QtReport& report) {
  const auto anchor = anchorOf(report);
  if (!anchor) return {};
  const auto& starts = report.blocks.starts;
  std::vector<int64_t> offsets;
  if (anchor->afterBreak) offsets.push_back(starts[anchor->block]);
  for (size_t block : wrappable(report, *anchor)) {
    offsets.push_back(starts[block]);
    offsets.push_back(starts[block + 1] - 1);  // its line break, on its last line
  }
  return offsets;
}

std::optional<Rect> qtCaretRect(const QtReport& report,
                                const std::map<int64_t, std::optional<Rect>>& further) {
  auto anchor = anchorOf(report);
  if (!anchor) return std::nullopt;
  const auto& starts = report.blocks.starts;
  auto extents = [&](int64_t offset) -> std::optional<Rect> {
    auto found = further.find(offset);
    return found == further.end() || !usable(found->second) ? std::nullopt : found->second;
  };
  double x = anchor->x;
  if (anchor->afterBreak) {
    if (auto start = extents(starts[anchor->block])) {
      x = start->x;
    } else if (report.field) {
      x = report.field->x + kDocumentMargin;
    }
  }
  // The wrappable blocks, first to last.
  std::vector<Measured> measured;
  for (size_t block : wrappable(report, *anchor)) {
    const auto first = extents(starts[block]);
    const auto last = extents(starts[block + 1] - 1);
    measured.insert(
        measured.begin(),
        Measured{block, first.has_value(), first && last ? std::max(0.0, last->y - first->y) : 0});
  }
  const double pitch = innerStep(measured, anchor->height);
  // The block at the top of the view, and how many of its lines are scrolled above it: the
  // scroll bar's value counts the lines before it, a block not laid out as one line.
  const int64_t scroll = std::max<int64_t>(report.scroll, 0);
  int64_t counted = 0;  // lines before `block`
  int64_t block = 0;
  int64_t top = -1;
  int64_t hidden = 0;
  for (const auto& m : measured) {
    const auto at = static_cast<int64_t>(m.block);
    if (counted + (at - block) > scroll) break;
    counted += at - block;
    const int64_t lines = m.laidOut ? 1 + std::llround(m.below / pitch) : 1;
    if (counted + lines > scroll) {
      top = at;
      hidden = scroll - counted;
      break;
    }
    counted += lines;
    block = at + 1;
  }
  if (top < 0) top = block + (scroll - counted);
  // Every block is reported at the top of the first block in view, less the scroll bar's value;
  // the lines of the anchor's own block are already apart. The blocks from the top of the view
  // to the anchor's lie one line apart, and a wrapped one further by its lines after the first.
  const int64_t lineBreaks = static_cast<int64_t>(starts.size()) - 1;
  double y = anchor->top + static_cast<double>(scroll) + (scroll == 0 ? kDocumentMargin : 0.0) +
             static_cast<double>(lineBreaks - top) * anchor->height -
             static_cast<double>(hidden) * pitch;
  for (const auto& m : measured) {
    if (static_cast<int64_t>(m.block) >= top && m.block < anchor->block) y += m.below;
  }
  // Nothing lies outside the element.
  if (usable(report.field) && report.field->h >= anchor->height) {
    y = std::clamp(y, report.field->y, report.field->maxY() - anchor->height);
    x = std::clamp(x, report.field->x, report.field->maxX());
  }
  return Rect{x, y, 0, anchor->height};
}

}  // namespace vantrel::platform::linux_x11
