// The command line: a few options that answer at once, before the application opens anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// What the process does with its arguments.
struct CommandLineAnswer {
  // None: start the application. Otherwise print `out` and `err` and exit with this status.
  std::optional<int> exitStatus;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// `arguments` without the program name. "--help" (or "-h") and "--version" answer with status 0;
// the first argument that is neither, an unknown option or any other argument, is a usage error
// with status 2 and the usage on standard error. Arguments are taken in order: the first one
// decides.
CommandLineAnswer answerCommandLine(const std::vector<std::string>& arguments);

// The usage text, several lines, each ending in a line feed.
std::string usageText();

}  // namespace vantrel
