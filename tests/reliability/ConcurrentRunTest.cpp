// Two tarnwick-cli processes started at once on one pair under different
// spellings (relative, absolute, through a symbolic link to the directory):
// at most one restructures at a time, the other fails with "Cannot open
// file" and changes nothing, and the pair is always the old or the new one.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(ConcurrentRunTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: it starts the two runs with posix_spawn and reaches the pair "
                  "through a symbolic link";
}
#else
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "WorkPath.h"
#include "support/ChildProcess.h"
#include "support/RunFixture.h"

namespace {

TEST_F(PairTest, TwoRunsAtOnceNeverMixThePair) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const std::string link = dir_.File("via-link");
  ASSERT_EQ(::symlink(dir_.Path().c_str(), link.c_str()), 0);
  const std::string cli = TARNWICK_CLI;
  // Each run's spelling of the pair, and where it starts.
  const std::string spellings[] = {
      "cd '" + dir_.Path() + "' && exec '" + cli + "' Statics0.mul Staidx0.mul",
      "exec '" + cli + "' '" + dir_.File("Statics0.mul") + "' '" + dir_.File("Staidx0.mul") + "'",
      "exec '" + cli + "' '" + link + "/Statics0.mul' '" + link + "/./Staidx0.mul'",
  };
  constexpr int kRounds = 30;
  int oneFailed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const StaticsPaths paths = Write(pair);
    const std::string& a = spellings[round % 3];
    const std::string& b = spellings[(round + 1) % 3];
    const std::string errA = dir_.File("err-a"), errB = dir_.File("err-b");
    ChildProcess first("/bin/sh", {"-c", a + " >/dev/null 2>'" + errA + "'"});
    ChildProcess second("/bin/sh", {"-c", b + " >/dev/null 2>'" + errB + "'"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    const int statuses[] = {ChildProcess::ExitCodeOf(first.Wait()),
                            ChildProcess::ExitCodeOf(second.Wait())};
    const std::string errors[] = {ReadBytes(errA), ReadBytes(errB)};

    int succeeded = 0;
    for (int i = 0; i < 2; ++i) {
      if (statuses[i] == 0) {
        ++succeeded;
      } else {
        EXPECT_EQ(statuses[i], 2);
        EXPECT_TRUE(errors[i].starts_with("Cannot open file ")) << errors[i];
      }
    }
    EXPECT_GE(succeeded, 1);
    if (succeeded == 1) ++oneFailed;
    EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
    for (const std::string& input : {paths.DataPath, paths.IndexPath}) {
      EXPECT_FALSE(PathExists(MakeWorkPath(input))) << input;
      EXPECT_FALSE(PathExists(MakeSwapPath(MakeWorkPath(input)))) << input;
    }
  }
  std::printf("%d of %d rounds overlapped, one run refused\n", oneFailed, kRounds);
  RecordProperty("Overlapped", oneFailed);
}

}  // namespace
#endif
