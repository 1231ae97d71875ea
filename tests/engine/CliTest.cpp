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

// --entries N: a pair of N entries, with the same rules around N, in the Fix
// and in the check; a count outside 1 to 1,048,576 is a usage error.
TEST_F(CliTest, EntriesGivesTheCount) {
  constexpr uint32_t kCount = 458752;  // a pair longer than the usual count
  PairFixture pair(kCount);
  const uint32_t block = pair.AddBlock(30);
  pair.SetEntry(0, block, 30);
  pair.SetEntry(kCount - 1, block + 5, 20);  // past 393216
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data, kCount);
  const StaticsPaths paths = Write(pair);
  struct Case {
    const char* args;
    int status;
    const char* errStart;
  };
  const Case cases[] = {
      {"--check Statics0.mul Staidx0.mul", 2, ""},
      {"Statics0.mul Staidx0.mul", 2,
       "Index file Staidx0.mul holds 1 in-use entries beyond its first 393216"},
      {"--entries 0 Statics0.mul Staidx0.mul", 2, "tarnwick-cli: --entries takes a number"},
      {"--entries 1048577 Statics0.mul Staidx0.mul", 2, "tarnwick-cli: --entries takes a number"},
      {"--entries 12x Statics0.mul Staidx0.mul", 2, "tarnwick-cli: --entries takes a number"},
      {"--entries", 2, "tarnwick-cli: --entries takes a number"},
      {"--check --entries 458752 Statics0.mul Staidx0.mul", 3, ""},
      {"--entries 458752 Statics0.mul Staidx0.mul", 0, ""},
      {"--check --json --entries 458752 Statics0.mul Staidx0.mul", 0, ""},
  };
  for (const Case& c : cases) {
    const CliResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << c.args << "\n" << r.err;
  }
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
}

TEST_F(CliTest, HelpVersionAndUsage) {
  const CliResult help = Cli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tarnwick-cli [--entries N] DATA INDEX", 0), 0u) << help.out;
  const CliResult version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnwick-cli 1.00.01\n");
  const CliResult usage = Cli("only-one-argument");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("Usage:"), std::string::npos);
}

}  // namespace
