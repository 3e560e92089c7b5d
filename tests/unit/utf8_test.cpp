#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(Utf8Test, DecodesOneScalarAndRefusesMalformedSequences) {
  struct Case {
    std::string bytes;
    char32_t codePoint;  // 0 with length 0: refused
    size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string("\0", 1), 0, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xED\x95\x9C", 0xD55C, 3},       // 한
      {"\xF0\x9F\x98\x80", 0x1F600, 4},  // emoji, trailing bytes ignored below
      {"\xF0\x9F\x98\x80rest", 0x1F600, 4},
      {"", 0, 0},
      {"\x80", 0, 0},              // a lone continuation byte
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xE2\x82", 0, 0},          // truncated
      {"\xE2\x28\xA1", 0, 0},      // a bad continuation byte
      {"\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    const auto decoded = utf8::decode(c.bytes);
    if (c.length == 0) {
      EXPECT_FALSE(decoded) << testing::PrintToString(c.bytes);
    } else {
      ASSERT_TRUE(decoded) << testing::PrintToString(c.bytes);
      EXPECT_EQ(decoded->first, c.codePoint);
      EXPECT_EQ(decoded->second, c.length);
    }
  }
}

TEST(Utf8Test, ValidatesWholeTextsWithNulCharacters) {
  EXPECT_TRUE(utf8::valid(""));
  EXPECT_TRUE(utf8::valid("plain \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(utf8::valid(std::string("a\0b", 3)));
  EXPECT_FALSE(utf8::valid("ok then \xC3"));
  EXPECT_FALSE(utf8::valid("\xED\xA0\x80 surrogate"));
  EXPECT_FALSE(utf8::valid(std::string("a\0\x80", 3)));
}

}  // namespace
}  // namespace vantrel
