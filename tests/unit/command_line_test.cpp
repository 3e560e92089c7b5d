#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/build_config.h"

namespace vantrel {
namespace {

TEST(CommandLine, AnswersHelpVersionAndUsageErrorsAndOtherwiseStarts) {
  const std::string usage = usageText();
  const std::string version = std::string("vantrel ") + VANTREL_VERSION + "\n";
  const auto unknown = [&](const std::string& option) {
    return "vantrel: unknown option '" + option + "'\n" + usage;
  };
  const auto unexpected = [&](const std::string& argument) {
    return "vantrel: unexpected argument '" + argument + "'\n" + usage;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      // The first argument decides.
      {{"--version", "--help"}, 0, version, ""},
      {{"--help", "--bogus"}, 0, usage, ""},
      {{"--bogus", "--help"}, 2, "", unknown("--bogus")},
      {{"--bogus"}, 2, "", unknown("--bogus")},
      {{"-x"}, 2, "", unknown("-x")},
      {{"-hv"}, 2, "", unknown("-hv")},
      {{"--help=yes"}, 2, "", unknown("--help=yes")},
      {{"--HELP"}, 2, "", unknown("--HELP")},
      {{"--"}, 2, "", unknown("--")},
      {{"panel"}, 2, "", unexpected("panel")},
      {{"-"}, 2, "", unexpected("-")},
      {{""}, 2, "", unexpected("")},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += " '" + argument + "'";
    SCOPED_TRACE("arguments:" + shown);
    const CommandLineAnswer answer = answerCommandLine(c.arguments);
    EXPECT_EQ(answer.exitStatus, c.status);
    EXPECT_EQ(answer.out, c.out);
    EXPECT_EQ(answer.err, c.err);
  }
}

TEST(CommandLine, UsageNamesEveryOptionAndVersionIsTheProjectVersion) {
  const std::string usage = usageText();
  EXPECT_EQ(usage.rfind("usage: vantrel [--help | --version]\n", 0), 0u);
  for (const char* option : {"-h, --help", "--version", "VANTREL_DEBUG", "VANTREL_DRYRUN"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_STRNE(VANTREL_VERSION, "");
}

}  // namespace
}  // namespace vantrel
