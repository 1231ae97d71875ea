// A run killed right after each step of putting its pair in place, in one
// step per file and in three renames per file: the check says what it finds,
// and the next Fix ends with the new pair and nothing left under the work or
// swap names. The kill is a real SIGKILL of a child process.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(ReplacementKillTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: the killed run is a forked child; KillTest_windows.cpp kills "
                  "with TerminateProcess instead";
}
#else
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "Exception.h"
#include "Restructure.h"
#include "support/ChildProcess.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

struct KillCase {
  const char* Name;
  bool InSteps;  // the file system cannot swap two names in one step
  FaultOp Op;
  int Nth;
  int CheckStatus;  // what --check then exits with
  bool FixFinds;    // the next Fix says it found an interrupted one
};

const KillCase kKillCases[] = {
    {"AfterDataSwap", false, FaultOp::kExchange, 1, 4, true},
    {"AfterIndexSwap", false, FaultOp::kExchange, 2, 0, true},
    // The record and the empty work files durable: what was made goes.
    {"AfterTheRecordIsMade", false, FaultOp::kSyncDir, 1, 3, true},
    {"AfterTheDataSwapIsDurable", false, FaultOp::kSyncDir, 2, 4, true},
    {"AfterDirectorySync", false, FaultOp::kSyncDir, 3, 0, true},
    // The old pair and the record removed, the last sync not made.
    {"AfterTheRecordIsRemoved", false, FaultOp::kDelete, 3, 0, false},
    {"AfterOldDataRemoved", false, FaultOp::kDelete, 1, 0, true},
    {"InStepsDataToSwapName", true, FaultOp::kRenameNoReplace, 1, 4, true},
    {"InStepsNewDataIn", true, FaultOp::kRenameNoReplace, 2, 4, true},
    {"InStepsOldDataToWorkName", true, FaultOp::kRenameNoReplace, 3, 4, true},
    {"InStepsIndexToSwapName", true, FaultOp::kRenameNoReplace, 4, 4, true},
    {"InStepsNewIndexIn", true, FaultOp::kRenameNoReplace, 5, 0, true},
    {"InStepsOldIndexToWorkName", true, FaultOp::kRenameNoReplace, 6, 0, true},
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.Name; }

class ReplacementKillTest : public CliPairTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ReplacementKillTest, CheckSaysWhatItFindsAndTheNextFixFinishes) {
  const KillCase& c = GetParam();
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = Write(pair);

  ChildProcess child([&](int) {
    FaultInjectionEnv env(Env::Default());
    if (c.InSteps) env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
    env.Inject(c.Op, c.Nth, FaultMode::kKillAfter);
    RecordingObserver observer;
    try {
      Restructure(paths, observer, env);
    } catch (const Exception&) {
    }
    return 0;  // not killed: the test below fails on the status
  });
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  ExpectCheckThenFixFinishes(paths, normal, c.CheckStatus, c.FixFinds);
}

INSTANTIATE_TEST_SUITE_P(Steps, ReplacementKillTest, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
#endif
