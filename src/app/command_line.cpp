#include "app/command_line.h"

#include "common/build_config.h"

namespace vantrel {

std::string usageText() {
  return "usage: vantrel [--help | --version]\n"
         "\n"
         "Puts prepared pieces of text into the application in front on global hotkeys.\n"
         "One Vantrel runs per user: starting it again opens the running one's panel.\n"
         "\n"
         "options:\n"
         "  -h, --help     show this help and exit\n"
         "  --version      show the version and exit\n"
         "\n"
         "environment:\n"
         "  VANTREL_DEBUG   write a debug log to standard error and listen for debug triggers\n"
         "  VANTREL_DRYRUN  report shots instead of sending them; touch no other application\n";
}

CommandLineAnswer answerCommandLine(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") return {0, usageText(), ""};
    if (argument == "--version") return {0, std::string("vantrel ") + VANTREL_VERSION + "\n", ""};
    const bool option = argument.size() > 1 && argument[0] == '-';
    return {2, "",
            "vantrel: " + std::string(option ? "unknown option '" : "unexpected argument '") +
                argument + "'\n" + usageText()};
  }
  return {};
}

}  // namespace vantrel
