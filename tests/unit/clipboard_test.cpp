#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/fire_engine.h"
#include "test_support.h"
#include "watchers/clipboard_watcher.h"
#include "watchers/trust_watcher.h"

namespace vantrel {
namespace {

using testing::AppTest;
using ::testing::ElementsAreArray;

const std::string kText = "public.utf8-plain-text";

std::string copied(const std::string& text) {
  return "window.__gunCopied && window.__gunCopied(\"" + text + "\")";
}
const std::string kOther = "window.__gunCopiedOther && window.__gunCopiedOther()";

struct ClipboardCase {
  std::string name;
  // On the clipboard before the application object exists.
  std::optional<std::string> atStart;
  // What happens after launch: 'c' another application copies the next of `copies`, 'o' the
  // shell writes a shot, 'p' the watcher polls and its read runs to the end; 'q' the watcher
  // polls alone, 'w' the clipboard queue runs its reads, 'm' the main queue runs what they sent.
  std::string steps;
  struct Copy {
    std::optional<std::string> text;
    std::vector<std::string> types;
    // The owner's type list cannot be had (it refused or answered too late).
    bool typesUnknown = false;
  };
  std::vector<Copy> copies;
  std::vector<std::string> hooks;
  std::vector<std::string> logged;
  int reads;
};

void PrintTo(const ClipboardCase& c, std::ostream* out) {
  *out << c.name;
}

class ClipboardTest : public AppTest, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardTest, ReportsWhatOthersCopy) {
  const ClipboardCase& c = GetParam();
  if (c.atStart) sim.pasteboard.copy(*c.atStart);
  launch();
  lines().clear();
  webView().scripts.clear();
  sim.pasteboard.reads = 0;

  size_t next = 0;
  for (char step : c.steps) {
    switch (step) {
      case 'c': {
        const auto& copy = c.copies.at(next++);
        sim.pasteboard.copy(copy.text, copy.typesUnknown
                                           ? std::nullopt
                                           : std::optional<std::vector<std::string>>(copy.types));
        break;
      }
      case 'o':  // as the fire engine does it, in one main-thread task
        sim.pasteboard.setString("shot");
        app->clipboard().noteOwnWrite(sim.pasteboard.changeCount());
        break;
      case 'p':
        app->clipboard().pollClipboard();
        sim.settle();
        break;
      case 'q':
        app->clipboard().pollClipboard();
        break;
      case 'w':
        ASSERT_NE(sim.queue("vantrel.clipboard"), nullptr);
        sim.queue("vantrel.clipboard")->runAll();
        break;
      case 'm':
        sim.mainQueue.pump();
        break;
    }
  }

  std::vector<std::string> logged;
  // The message of each line, without its time stamp and line break.
  for (const auto& line : lines()) {
    const size_t from = line.find("] ") + 2;
    logged.push_back(line.substr(from, line.size() - from - 1));
  }
  EXPECT_THAT(scripts(), ElementsAreArray(c.hooks));
  EXPECT_THAT(logged, ElementsAreArray(c.logged));
  EXPECT_EQ(sim.pasteboard.reads, c.reads);
}

// U+1F44D U+1F3FD, a decomposed 한 (U+1112 U+1161 U+11AB), e + U+0301: three characters.
const std::string kCombined =
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
    "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"
    "e\xCC\x81";

// Exactly as many bytes as the page may be handed (349526 characters, most of three bytes), and
// one byte more.
std::string atLimit() {
  std::string text = "a";
  while (text.size() < settings::clipboardTextLimit) text += "가";
  return text;
}
const std::string kAtLimit = atLimit();
const std::string kOverLimit = kAtLimit + "a";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardTest,
    ::testing::Values(
        ClipboardCase{"TwoCopiesInOneIntervalReportTheLater",
                      std::nullopt,
                      "ccp",
                      {{"first", {kText}}, {"second", {kText}}},
                      {copied("second")},
                      {"복사 6자"},
                      1},
        ClipboardCase{"OwnWriteIsSkippedButTheNextCopyIsReported",
                      std::nullopt,
                      "opcp",
                      {{"안녕", {kText}}},
                      {copied("안녕")},
                      {"복사 2자"},
                      1},
        ClipboardCase{"NoChangeReadsNothing", std::nullopt, "pp", {}, {}, {}, 0},
        ClipboardCase{"TextThereAtStartIsNeverReported", "old", "pp", {}, {}, {}, 0},
        ClipboardCase{"ConcealedTextIsNeverRead",
                      std::nullopt,
                      "cp",
                      {{"hunter2", {kText, "org.nspasteboard.ConcealedType"}}},
                      {kOther},
                      {"복사 (글이 아님)"},
                      0},
        ClipboardCase{"TransientTextIsNeverRead",
                      std::nullopt,
                      "cp",
                      {{"hunter2", {"org.nspasteboard.TransientType", kText}}},
                      {kOther},
                      {"복사 (글이 아님)"},
                      0},
        ClipboardCase{"GeneratedTextIsNeverRead",
                      std::nullopt,
                      "cp",
                      {{"hunter2", {kText, "org.nspasteboard.AutoGeneratedType"}}},
                      {kOther},
                      {"복사 (글이 아님)"},
                      0},
        ClipboardCase{"PasswordManagerHintIsNeverRead",
                      std::nullopt,
                      "cp",
                      {{"hunter2", {"UTF8_STRING", "x-kde-passwordManagerHint"}}},
                      {kOther},
                      {"복사 (글이 아님)"},
                      0},
        // The comparison is exact: a type that only resembles a secret type hides nothing.
        ClipboardCase{"SecretTypesAreCaseSensitive",
                      std::nullopt,
                      "cp",
                      {{"open", {kText, "org.nspasteboard.concealedtype"}}},
                      {copied("open")},
                      {"복사 4자"},
                      1},
        ClipboardCase{"NoTextIsOther",
                      std::nullopt,
                      "cp",
                      {{std::nullopt, {"public.png"}}},
                      {kOther},
                      {"복사 (글이 아님)"},
                      1},
        ClipboardCase{
            "EmptyTextIsText", std::nullopt, "cp", {{"", {kText}}}, {copied("")}, {"복사 0자"}, 1},
        ClipboardCase{"CombinedCharactersCountAsOneEach",
                      std::nullopt,
                      "cp",
                      {{kCombined, {kText}}},
                      {copied(kCombined)},
                      {"복사 3자"},
                      1},
        ClipboardCase{"EveryChangeIsReportedOnce",
                      std::nullopt,
                      "cpcpp",
                      {{"a", {kText}}, {std::nullopt, {"public.png"}}},
                      {copied("a"), kOther},
                      {"복사 1자", "복사 (글이 아님)"},
                      2},
        // An owner that refuses its type list, or answers it too late, may be a password manager
        // whose mark was not seen: its text is never asked for.
        ClipboardCase{"UnknownTypesAreOtherAndTheTextIsNeverRead",
                      std::nullopt,
                      "cp",
                      {{"hunter2", {kText}, true}},
                      {kOther},
                      {"복사 (글이 아님)"},
                      0},
        // A list that is known to be empty marks nothing secret.
        ClipboardCase{"AnEmptyTypeListIsNotUnknown",
                      std::nullopt,
                      "cp",
                      {{"plain", {}}},
                      {copied("plain")},
                      {"복사 5자"},
                      1},
        ClipboardCase{"TextUpToTheLimitIsHandedOverWhole",
                      std::nullopt,
                      "cp",
                      {{kAtLimit, {kText}}},
                      {copied(kAtLimit)},
                      {"복사 349526자"},
                      1},
        ClipboardCase{"TextBeyondTheLimitIsTooLong",
                      std::nullopt,
                      "cp",
                      {{kOverLimit, {kText}}},
                      {kOther},
                      {"복사 (너무 김)"},
                      1},
        // The poll only notices; the read waits for the clipboard queue and its report for the
        // main queue.
        ClipboardCase{"ThePollOnlyNoticesAndTheReadRunsOnTheQueue",
                      std::nullopt,
                      "cqm",
                      {{"later", {kText}}},
                      {},
                      {},
                      0},
        // A change noticed before the earlier read began: only the later copy is read.
        ClipboardCase{"AQueuedReadIsSkippedForALaterChange",
                      std::nullopt,
                      "cqcqwm",
                      {{"first", {kText}}, {"second", {kText}}},
                      {copied("second")},
                      {"복사 6자"},
                      1},
        // A read done before the next copy, reported after it: the older result is dropped and
        // the later copy is reported in its turn.
        ClipboardCase{"AnOlderResultIsDroppedOnceTheClipboardChanged",
                      std::nullopt,
                      "cqwcmp",
                      {{"first", {kText}}, {"second", {kText}}},
                      {copied("second")},
                      {"복사 6자"},
                      2},
        // The shell pastes a shot while the user's copy is being read: nothing is reported, not
        // the copy (overwritten) and not the shot.
        ClipboardCase{"NothingIsReportedOnceTheShellHasWritten",
                      std::nullopt,
                      "cqowmp",
                      {{"user", {kText}}},
                      {},
                      {},
                      1}),
    [](const ::testing::TestParamInfo<ClipboardCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vantrel
