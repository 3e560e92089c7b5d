#include "platform/linux/qt_text_caret.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::platform::linux_x11 {
namespace {

// What Qt 5.15's plain text editor (a 900x409 editor at (40, 134), a 17-pixel line, 8-pixel
// letters) answered in each case, and where its caret was drawn (its line's top; the caret is
// 17 pixels high).
const Rect kField{40, 134, 900, 409};
const std::string kWrapped = "short\n" + [] {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  return words;
}() + "\nend";
const std::string kEmoji =
    "typed-ok AZ az 123 @~ ^`'\" {}|<>?한글 입력 시험 가나다"
    "\xF0\x9F\x91\xA9\u200D\xF0\x9F\x91\xA9\u200D\xF0\x9F\x91\xA7\u200D\xF0\x9F\x91\xA6 "
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x8F\xB3\uFE0F\u200D\xF0\x9F\x8C\x88"
    "first line\n둘째 줄\n  third";

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "\n" : "") + ("line " + std::to_string(i));
  return text;
}

TEST(QtTextCaret, BlocksCountUtf16UnitsAndWidths) {
  const auto blocks = qtBlocks(kEmoji);
  // Qt's offsets: the caret after "  third" is at 91, "둘째 줄" starts at 79, "  third" at 84.
  EXPECT_EQ(blocks.end, 91);
  EXPECT_EQ(blocks.starts, (std::vector<int64_t>{0, 79, 84}));
  // 48 Latin, 9 Hangul and 7 emoji wide, the joiners and the skin tone adding nothing.
  EXPECT_EQ(blocks.widths[0], 48 + 2 * 9 + 2 * 7);
  EXPECT_EQ(qtBlocks("a\tb").widths, (std::vector<int64_t>{10}));
  EXPECT_EQ(qtBlocks("").starts, (std::vector<int64_t>{0}));
  EXPECT_EQ(qtBlocks("\n").starts, (std::vector<int64_t>{0, 1}));
}

TEST(QtTextCaret, CaretLandsOnItsLine) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<Rect> at;
    std::optional<Rect> previous;
    int64_t scroll;
    std::map<int64_t, std::optional<Rect>> further;
    Point caret;  // where Qt drew it: x, and its line's top
  };
  const Rect none{0, 0, 0, 0};
  const Case cases[] = {
      {"one line, at the end", "abc", none, Rect{59, 134, 8, 17}, 0, {}, {67, 138}},
      {"third line, at the end", "abc\ndef\nghi", none, Rect{59, 134, 8, 17}, 0, {}, {67, 172}},
      {"an empty last line",
       "abc\ndef\nghi\n",
       none,
       Rect{83, 134, 0, 17},
       0,
       {{8, Rect{44, 134, 8, 17}}},
       {44, 189}},
      {"emoji before the caret's line", kEmoji, none, Rect{90, 134, 8, 17}, 0, {}, {98, 172}},
      {"a line break at the caret",
       lines(8).substr(0, 55),
       Rect{90, 134, 0, 17},
       Rect{83, 134, 8, 17},
       0,
       {},
       {90, 257}},
      {"scrolled to the end", lines(60), none, Rect{90, 98, 8, 17}, 36, {}, {98, 525}},
      {"scrolled, mid-text",
       lines(36).substr(0, 237),
       Rect{98, 122, 0, 17},
       Rect{90, 122, 8, 17},
       12,
       {},
       {98, 440}},
      {"scrolled by one line",
       lines(25).substr(0, 182),
       Rect{44, 111, 8, 17},
       Rect{98, 111, 0, 17},
       23,
       {},
       {44, 151}},
      {"a wrapped block above",
       kWrapped,
       none,
       Rect{59, 134, 8, 17},
       0,
       {{6, Rect{44, 134, 8, 17}}, {206, Rect{708, 149, 0, 17}}},
       {67, 187}},
      {"the second line of a wrapped block",
       kWrapped.substr(0, 124),
       Rect{67, 149, 8, 17},
       Rect{59, 149, 8, 17},
       0,
       {},
       {67, 170}},
  };
  for (const auto& c : cases) {
    QtReport report{qtBlocks(c.before), c.at, c.previous, c.scroll, kField};
    std::vector<int64_t> asked;
    for (const auto& [offset, _] : c.further) asked.push_back(offset);
    EXPECT_EQ(qtFurtherOffsets(report), asked) << c.name;
    const auto rect = qtCaretRect(report, c.further);
    ASSERT_TRUE(rect) << c.name;
    EXPECT_EQ(rect->x, c.caret.x) << c.name;
    EXPECT_EQ(rect->y, c.caret.y) << c.name;
    EXPECT_EQ(rect->h, 17) << c.name;
  }
}

TEST(QtTextCaret, NothingUsableGivesNoCaret) {
  const QtReport empty{qtBlocks(""), Rect{0, 0, 0, 0}, std::nullopt, 0, kField};
  EXPECT_EQ(qtCaretRect(empty, {}), std::nullopt);
  EXPECT_TRUE(qtFurtherOffsets(empty).empty());
  // A one-pixel rectangle is no character.
  const QtReport flat{qtBlocks("ab"), std::nullopt, Rect{51, 134, 8, 1}, 0, kField};
  EXPECT_EQ(qtCaretRect(flat, {}), std::nullopt);
}

TEST(QtTextCaret, CaretStaysInsideTheField) {
  // A scroll bar's value that does not fit the text (the view's top further down than the
  // caret) would put the caret above the field.
  const QtReport report{qtBlocks(lines(3)), std::nullopt, Rect{90, 134, 8, 17}, 40, kField};
  const auto rect = qtCaretRect(report, {});
  ASSERT_TRUE(rect);
  EXPECT_GE(rect->y, kField.y);
  EXPECT_LE(rect->maxY(), kField.maxY());
  // Without the field's rectangle the point is not moved.
  const QtReport unbounded{qtBlocks(lines(3)), std::nullopt, Rect{90, 134, 8, 17}, 40, {}};
  EXPECT_LT(qtCaretRect(unbounded, {})->y, kField.y);
}

TEST(QtTextCaret, OnlyWrappableBlocksAreAsked) {
  std::string text = std::string(200, 'x') + "\nshort\n" + std::string(200, 'y') + "\n" +
                     std::string(200, 'z') + "\nend";
  QtReport report{qtBlocks(text), std::nullopt, Rect{59, 134, 8, 17}, 0, kField};
  // Blocks 0, 2 and 3 may wrap; "short" may not. Nearest the caret first, scrolled or not.
  const std::vector<int64_t> asked{408, 608, 207, 407, 0, 200};
  EXPECT_EQ(qtFurtherOffsets(report), asked);
  report.scroll = 2;
  EXPECT_EQ(qtFurtherOffsets(report), asked);
  // The 64 nearest only.
  std::string many;
  for (int i = 0; i < 100; ++i) many += std::string(200, 'w') + "\n";
  report.blocks = qtBlocks(many + "end");
  EXPECT_EQ(qtFurtherOffsets(report).size(), 128u);
  EXPECT_EQ(qtFurtherOffsets(report).front(), 99 * 201);
}

// Three paragraphs of 300 letters (three lines each at 892 pixels) before `rest`.
std::string paragraphs(const std::string& rest) {
  std::string text;
  for (int i = 0; i < 3; ++i) text += std::string(300, 'w') + "\n";
  return text + rest;
}

TEST(QtTextCaret, TopOfTheViewCountsTheLinesOfLaidOutBlocks) {
  const Rect none{0, 0, 0, 0};
  // Each paragraph's first character and its line break, laid out (its last line 30 pixels
  // below its first: two inner steps of 15) or not.
  auto paragraph = [&](int64_t start, double top, bool laidOut) {
    return std::map<int64_t, std::optional<Rect>>{
        {start, laidOut ? Rect{44, top, 8, 17} : none},
        {start + 300, laidOut ? Rect{669, top + 30, 0, 17} : none}};
  };
  auto merged = [](std::initializer_list<std::map<int64_t, std::optional<Rect>>> parts) {
    std::map<int64_t, std::optional<Rect>> all;
    for (const auto& part : parts) all.insert(part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    std::string before;
    int64_t scroll;
    std::map<int64_t, std::optional<Rect>> further;
    double top;
  };
  const Case cases[] = {
      // Measured: scrolled to the end, the three paragraphs laid out, 25 lines scrolled: the
      // view starts at block 19; the caret was drawn at 525.
      {"laid out, above the view", paragraphs(lines(40)), 25,
       merged({paragraph(0, 109, true), paragraph(301, 109, true), paragraph(602, 109, true)}),
       525},
      // The second paragraph not laid out counts one line: 3 + 1 + 3 lines before block 3, so
      // 20 lines scrolled start the view at block 16.
      {"one not laid out", paragraphs(lines(28)), 20,
       merged({paragraph(0, 114, true), paragraph(301, 0, false), paragraph(602, 114, true)}),
       114 + 20 + (30 - 16) * 17},
      // Four lines scrolled: the first paragraph's three and the second's first are above the
      // view; its other two lines, the third paragraph and "a", "b" lie before the caret's line.
      {"the top paragraph partly in view", paragraphs("a\nb\ncd"), 4,
       merged({paragraph(0, 130, true), paragraph(301, 130, true), paragraph(602, 130, true)}),
       247},
      // Paragraphs of five lines (four inner steps of 15 pixels): 12 lines scrolled are the
      // first two paragraphs' ten and the two short blocks after them.
      {"paragraphs of five lines",
       std::string(700, 'w') + "\n" + std::string(700, 'v') + "\n" + lines(30),
       12,
       {{0, Rect{44, 122, 8, 17}},
        {700, Rect{600, 182, 0, 17}},
        {701, Rect{44, 122, 8, 17}},
        {1401, Rect{600, 182, 0, 17}}},
       122 + 12 + (31 - 4) * 17},
  };
  for (const auto& c : cases) {
    QtReport report{qtBlocks(c.before), std::nullopt, Rect{90, c.further.begin()->second->y, 8, 17},
                    c.scroll, Rect{40, 134, 900, 600}};
    const auto rect = qtCaretRect(report, c.further);
    ASSERT_TRUE(rect) << c.name;
    EXPECT_EQ(rect->y, c.top) << c.name;
  }
}

}  // namespace
}  // namespace vantrel::platform::linux_x11
