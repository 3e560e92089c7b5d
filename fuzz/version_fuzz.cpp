// `isNewerVersion` fed arbitrary texts. It never fails, and it orders versions strictly: no text
// is newer than itself, no two texts are each newer than the other, the order is transitive, it
// agrees with the numeric forms (missing components count as 0), and a leading "v" or surrounding
// spaces change nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/version.h"

namespace {

using vantrel::isNewerVersion;

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`, component by component.
int compareParts(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int64_t x = i < a.size() ? a[i] : 0;
    const int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "isNewerVersion: %s: \"%s\" / \"%s\"\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string a = in.ConsumeRandomLengthString(64);
  const std::string b = in.ConsumeRandomLengthString(64);
  const std::string c = in.ConsumeRemainingBytesAsString();

  const bool ab = isNewerVersion(a, b);
  const bool ba = isNewerVersion(b, a);
  if (isNewerVersion(a, a)) fail("newer than itself", a, a);
  if (ab && ba) fail("each newer than the other", a, b);
  const int order = compareParts(vantrel::versionParts(a), vantrel::versionParts(b));
  if (ab != (order > 0) || ba != (order < 0)) fail("disagrees with the numeric forms", a, b);
  if (ab && isNewerVersion(b, c) && !isNewerVersion(a, c)) fail("not transitive", a, c);
  if (isNewerVersion("v" + a + " ", b) != ab || isNewerVersion(a, " V" + b) != ab) {
    fail("a leading v or spaces changed the answer", a, b);
  }
  return 0;
}
