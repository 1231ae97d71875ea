// tarnwick-cli as scripts use it: its lines, its exit statuses.

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

using CliTest = CliPairTest;

TEST_F(CliTest, ExitStatusAndLines) {
  Write(SmallPair());
  WriteBytes(dir_.File("ab"), "");
  struct Case {
    const char* args;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"Statics0.mul Staidx0.mul", 0, "Restructure..... please wait.\nReady\n", ""},
      {"none.mul Staidx0.mul", 1, "File : none.mul does not exist\n", ""},
      {"ab Staidx0.mul", 2, "Restructure..... please wait.\n", "Range check error.\n"},
      {"Staidx0.mul Staidx0.mul", 2, "Restructure..... please wait.\n",
       "Cannot open file Staidx0.mul.\n"},
  };
  for (const auto& c : cases) {
    const CliResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;  // no progress bar when stderr is no terminal
  }
}

TEST_F(CliTest, HelpVersionAndUsage) {
  // "/?" as Windows programs take it: one argument alone can be no restructure.
  for (const char* flag : {"--help", "-h", "/?"}) {
    const CliResult help = Cli(flag);
    EXPECT_EQ(help.status, 0) << flag;
    EXPECT_EQ(help.out.rfind("Usage: tarnwick-cli DATA INDEX", 0), 0u) << flag << help.out;
    EXPECT_EQ(help.err, "") << flag;
  }
  const CliResult version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnwick-cli " TARNWICK_VERSION "\n");
  const CliResult usage = Cli("only-one-argument");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("Usage:"), std::string::npos);
}

#ifndef _WIN32
// Runs tarnwick-cli with args in dir, standard output into a pipe whose reading end is closed
// before the program starts; the exit status, standard error into err.
int RunIntoClosedPipe(const std::vector<std::string>& args, const std::string& dir,
                      const std::string& err) {
  ChildProcess child(TARNWICK_CLI, args, dir,
                     {.in = "", .out = "", .err = err, .outPipe = OutPipe::kUnread});
  const int status = child.Wait();
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Standard output that takes nothing: the report is never lost in silence. The Fix still
// completes (or refuses) as it would, and the failure to say so is the program's last word.
TEST_F(CliTest, AFailedWriteToStandardOutputEndsWithAMessageAndStatus2) {
  SKIP_ON_WINDOWS("there is no /dev/full, and no closed pipe ends a program by a signal");
#ifndef _WIN32
  const NormalPair normal = ExpectedNormalForm(SmallPair().Index, SmallPair().Data);
  const std::string full = ".\nNo space is left on the device.\n";
  struct Case {
    const char* args;
    bool closedPipe;  // else /dev/full
    std::string err;
    bool fixed;  // the pair is in normal form afterwards
  };
  const Case cases[] = {
      {"Statics0.mul Staidx0.mul", false, "Cannot write to standard output" + full, true},
      {"Statics0.mul Staidx0.mul", true, "Cannot write to standard output.\n", true},
      {"--check Statics0.mul Staidx0.mul", false, "Cannot write to standard output" + full, false},
      {"--check --json Statics0.mul Staidx0.mul", true, "Cannot write to standard output.\n",
       false},
      {"--help", false, "Cannot write to standard output" + full, false},
      // A refused Fix: the output's failure, then the run's own message.
      {"ab Staidx0.mul", false, "Cannot write to standard output" + full + "Range check error.\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Write(SmallPair());
    WriteBytes(dir_.File("ab"), "");
    const std::string err = dir_.File("stderr");
    const int status =
        c.closedPipe ? RunIntoClosedPipe(ShellWords(c.args), dir_.Path(), err)
                     : RunProgram(TARNWICK_CLI, ShellWords(c.args), dir_.Path(), "/dev/full", err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(ReadBytes(err), c.err);
    EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")) == normal.Data, c.fixed);
    EXPECT_EQ(ReadBytes(dir_.File("Staidx0.mul")) == normal.Index, c.fixed);
    EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  }
#endif
}

}  // namespace
