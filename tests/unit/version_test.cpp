#include "update/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace {

struct VersionCase {
  std::string candidate;
  std::string than;
  std::vector<int64_t> candidateParts;
  std::vector<int64_t> thanParts;
  bool newer;
};

TEST(IsNewerVersion, WorkedExamples) {
  const VersionCase cases[] = {
      {"V1.3.0", "1.2.9", {1, 3, 0}, {1, 2, 9}, true},
      {"v1.3.0", "1.2.9", {1, 3, 0}, {1, 2, 9}, true},
      {"1.2", "1.2.0", {1, 2}, {1, 2, 0}, false},
      {"1.2.0.1", "1.2", {1, 2, 0, 1}, {1, 2}, true},
      {"1.10", "1.9", {1, 10}, {1, 9}, true},
      {"2.0-beta", "2.0", {2, 0}, {2, 0}, false},
      {"2.0.1-rc2", "2.0", {2, 0, 1}, {2, 0}, true},
      {"V 1.4 ", "1.3", {1, 4}, {1, 3}, true},
      {"release-1.4", "1.3", {0, 4}, {1, 3}, false},
      {"1..3", "1.2", {1, 3}, {1, 2}, true},
      {".1.", "0.0.9", {1}, {0, 0, 9}, true},
      {"1.x", "1.0", {1, 0}, {1, 0}, false},
      {"", "0.0.0", {}, {0, 0, 0}, false},
      {"0.0.1", "", {0, 0, 1}, {}, true},
      {"vVv", "", {}, {}, false},
      {"99999999999999999999.0", "1.0", {0, 0}, {1, 0}, false},
      {"9223372036854775807", "9223372036854775806", {INT64_MAX}, {9223372036854775806}, true},
      {"9223372036854775808", "1", {0}, {1}, false},
      // Only "vV " is trimmed: other white space makes the first component 0.
      {"\t1.4", "1.3", {0, 4}, {1, 3}, false},
      {"\n2.0", "1.0", {0, 0}, {1, 0}, false},
      // Numerals that are not ASCII digits make the prefix unreadable: Arabic-Indic two, a digit
      // followed by Roman numeral four (U+2163), by a superscript two, by full-width one.
      {"\u0662.0", "1.0", {0, 0}, {1, 0}, false},
      {"1\u2163.0", "0.9", {0, 0}, {0, 9}, false},
      {"3\u00b2", "2", {0}, {2}, false},
      {"\uff11", "0.1", {0}, {0, 1}, false},
      // Only the prefix counts, and a byte that is not UTF-8 ends it.
      {"12abc.7", "12.6", {12, 7}, {12, 6}, true},
      {"4\xff"
       "9.1",
       "4.0",
       {4, 1},
       {4, 0},
       true},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE("candidate \"" + c.candidate + "\" than \"" + c.than + "\"");
    EXPECT_EQ(versionParts(c.candidate), c.candidateParts);
    EXPECT_EQ(versionParts(c.than), c.thanParts);
    EXPECT_EQ(isNewerVersion(c.candidate, c.than), c.newer);
  }
}

TEST(IsNewerVersion, EverythingWithANonzeroComponentBeatsZeroVersion) {
  for (const char* tag : {"v0.0.1", "1", "0.3-beta", "V 0.0.0.0.2"}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(isNewerVersion(tag, "0.0.0"));
    EXPECT_FALSE(isNewerVersion("0.0.0", tag));
  }
}

TEST(IsUnicodeNumeric, CoversNumericCharactersOnly) {
  for (char32_t c : {U'0', U'9', U'\u0663', U'\u00b2', U'\u00bd', U'\u2163', U'\uff10', U'\u4e00',
                     U'\U0001D7CE'}) {
    EXPECT_TRUE(isUnicodeNumeric(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'/', U':', U'a', U'.', U'\u00b1', U'\u0000', U'\U0010FFFF'}) {
    EXPECT_FALSE(isUnicodeNumeric(c)) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace vantrel
