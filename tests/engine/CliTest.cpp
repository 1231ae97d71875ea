// tarnwick-cli as scripts use it: its lines, its exit statuses.

#include "support/RunFixture.h"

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
  const CliResult help = Cli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tarnwick-cli DATA INDEX", 0), 0u) << help.out;
  const CliResult version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnwick-cli " TARNWICK_VERSION "\n");
  const CliResult usage = Cli("only-one-argument");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("Usage:"), std::string::npos);
}

}  // namespace
