#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/graphemes.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;

TEST(Graphemes, CountsUserPerceivedCharacters) {
  struct Case {
    std::string name;
    std::string text;
    size_t count;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ascii", "Hello, world", 12},
      {"hangul syllables", "한국어", 3},
      {"hangul jamo L V T", "\u1112\u1161\u11AB", 1},
      {"jamo then syllable", "\u1112\u1161\u11AB\uAD6D", 2},
      {"syllable LV takes V and T", "\uD558\u11AB", 1},  // 하 + ᆫ
      {"family with joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
      {"skin tone", "\U0001F44D\U0001F3FD", 1},
      {"two flags", "\U0001F1F0\U0001F1F7\U0001F1EF\U0001F1F5", 2},
      {"odd regional indicator", "\U0001F1F0\U0001F1F7\U0001F1EF", 2},
      {"e with combining acute", "e\u0301", 1},
      {"variation selector", "\u2764\uFE0F", 1},
      {"keycap", "1\uFE0F\u20E3", 1},
      {"CR LF is one", "a\r\nb", 3},
      {"LF CR is two", "\n\r", 2},
      {"control breaks marks off", "\t\u0301", 2},
      {"joiner without pictograph", "a\u200D\U0001F469", 2},
      {"thai spacing mark", "\u0E01\u0E33", 1},
      {"prepend",
       "\u0600"
       "1",
       1},
      {"invalid bytes one each",
       "a\xFF\xFE"
       "b",
       4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeCount(c.text), c.count) << c.name;
    EXPECT_EQ(graphemeClusters(c.text).size(), c.count) << c.name;
  }
}

TEST(Graphemes, ClustersAreViewsOfTheText) {
  const std::string text = "e\u0301\U0001F468\u200D\U0001F469\r\n\U0001F1F0\U0001F1F7!";
  EXPECT_THAT(graphemeClusters(text), ElementsAre("e\u0301", "\U0001F468\u200D\U0001F469", "\r\n",
                                                  "\U0001F1F0\U0001F1F7", "!"));
}

TEST(Graphemes, DecodesScalarsAndReplacesMalformedBytes) {
  struct Case {
    std::string bytes;
    char32_t scalar;
    size_t next;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1},
      {"\u00E9", U'\u00E9', 2},
      {"\uD55C", U'\uD55C', 3},
      {"\U0001F44D", U'\U0001F44D', 4},
      {"\xED\xA0\x80", U'\uFFFD', 1},      // a surrogate
      {"\xC0\xAF", U'\uFFFD', 1},          // overlong
      {"\xE2\x82", U'\uFFFD', 1},          // truncated
      {"\x80", U'\uFFFD', 1},              // a lone continuation byte
      {"\xF4\x90\x80\x80", U'\uFFFD', 1},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    size_t at = 0;
    EXPECT_EQ(nextScalar(c.bytes, at), c.scalar) << c.bytes;
    EXPECT_EQ(at, c.next) << c.bytes;
  }
}

}  // namespace
}  // namespace vantrel
