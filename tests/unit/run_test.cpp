#include "update/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(RunTest, ProgramsThatCannotStartGiveMinusOne) {
  const fs::path plain = dir_ / "plain.sh";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);

  for (const std::string& path : {(dir_ / "missing").string(), plain.string(), dir_.string(),
                                  std::string("sh"), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run(path, {}), -1);
  }
}

TEST_F(RunTest, ReturnsTheExitStatus) {
  EXPECT_EQ(run("/bin/sh", {"-c", "exit 0"}), 0);
  EXPECT_EQ(run("/bin/sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(run("/bin/sh", {"-c", "exit 255"}), 255);
  // A signal death reads as 128 + the signal number.
  EXPECT_EQ(run("/bin/sh", {"-c", "kill -9 $$"}), 128 + 9);
}

TEST_F(RunTest, DiscardsOutputAndErrors) {
  const fs::path captured = dir_ / "captured";
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(file, STDOUT_FILENO);
  dup2(file, STDERR_FILENO);
  const int32_t status = run("/bin/sh", {"-c", "echo out; echo err >&2; echo tty > /dev/stdout"});
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  close(file);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(fs::file_size(captured), 0u);
}

TEST_F(RunTest, PassesArgumentsVerbatimWithoutAShell) {
  const std::string injected = (dir_ / "injected").string();
  const std::string script =
      "[ $# -eq 4 ] && [ \"$0\" = name ] && [ \"$1\" = 'two words' ] && "
      "[ \"$2\" = \"; touch $3\" ] && [ \"$4\" = '$HOME `id` *' ]";
  EXPECT_EQ(run("/bin/sh", {"-c", script, "name", "two words", "; touch " + injected, injected,
                            "$HOME `id` *"}),
            0);
  EXPECT_EQ(run("/bin/echo", {"; touch " + injected, "&& touch " + injected}), 0);
  EXPECT_FALSE(fs::exists(injected));
}

}  // namespace
}  // namespace vantrel
