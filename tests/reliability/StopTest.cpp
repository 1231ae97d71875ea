// A stop requested from outside a run (what the programs' signal handlers do)
// ends it without a trace wherever the old pair is still untouched, up to the
// moment the new files are made durable; once the swaps begin, the run
// finishes the replacement first.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

#include "IntentRecord.h"
#include "Restructure.h"
#include "WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

// Stops the run when it reaches entry at, and counts what the run reports once a stop was
// requested: the observer's calls stop there, whatever the files end as.
class StopAtEntry final : public RestructureObserver {
 public:
  StopAtEntry(uint32_t at, std::atomic<int>& flag) : at_(at), flag_(flag) {}
  void ShowStatus(const std::string& text) override { last = text; }
  void StartProgress(uint32_t) override {
    if (flag_ != 0) ++startsAfterStop;
  }
  void StepProgress() override {
    if (flag_ != 0) ++stepsAfterStop;
    if (++position_ == at_) flag_ = 1;
  }
  std::string last;
  int startsAfterStop = 0;
  uint32_t stepsAfterStop = 0;

 private:
  uint32_t at_;
  std::atomic<int>& flag_;
  uint32_t position_ = 0;
};

struct StopCase {
  const char* Name;
  // The stop comes just before the nth call of op, or at entry atEntry when
  // op is empty (0: before the run starts).
  std::optional<FaultOp> Op;
  int Nth;
  uint32_t AtEntry;
  bool Completes;  // the run ends with "Ready" and the new pair in place
  // Work files are created after the stop (it came as they were being created, or later).
  bool CreatesWorkFiles;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.Name; }

class StopTest : public PairTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, LeavesTheOldPairOrCompletesTheNew) {
  const StopCase& c = GetParam();
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = Write(pair);
  std::atomic<int> flag{c.Op || c.AtEntry > 0 ? 0 : 1};
  FaultInjectionEnv env(Env::Default());
  if (c.Op) env.Before(*c.Op, c.Nth, [&flag] { flag = 1; });
  StopAtEntry observer(c.AtEntry, flag);

  Restructure(paths, observer, env, kEntryCount, StopToken(flag));

  if (c.Completes) {
    EXPECT_EQ(observer.last, "Ready");
    EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  } else {
    EXPECT_NE(observer.last, "Ready");
    EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  }
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.DataPath)));
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.IndexPath)));
  EXPECT_FALSE(PathExists(NamesOfPair(paths).Record));
  EXPECT_TRUE(env.OpenFiles().empty());
  // A stop before the work files leaves no trace at all, not even a file made and removed,
  // nor a gauge set up.
  if (!c.CreatesWorkFiles) {
    EXPECT_EQ(env.Count(FaultOp::kCreate), 0);
    EXPECT_EQ(observer.startsAfterStop, 0);
  }
  EXPECT_EQ(observer.stepsAfterStop, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopTest,
    ::testing::Values(StopCase{"BeforeTheRun", std::nullopt, 0, 0, false, false},
                      // Requested while the inputs are opened and read, before anything is
                      // written.
                      StopCase{"WhileTheInputsAreOpened", FaultOp::kOpen, 1, 0, false, false},
                      // The record is created first, then the work files.
                      StopCase{"AsTheRecordIsCreated", FaultOp::kCreate, 1, 0, false, true},
                      StopCase{"AsTheWorkFilesAreCreated", FaultOp::kCreate, 2, 0, false, true},
                      StopCase{"AtTheFirstEntry", std::nullopt, 0, 1, false, true},
                      StopCase{"DuringTheCopy", std::nullopt, 0, 200000, false, true},
                      StopCase{"AtTheLastEntry", std::nullopt, 0, kEntryCount, false, true},
                      // The stop check after the final sync: the old pair is
                      // still untouched, so the durable copies go.
                      // (The record's first entry and the data are synced before.)
                      StopCase{"WhileTheIndexIsMadeDurable", FaultOp::kSync, 3, 0, false, true},
                      StopCase{"BeforeTheFirstSwap", FaultOp::kExchange, 1, 0, true, true},
                      // The names of the record and the work files, between the swaps,
                      // after both.
                      StopCase{"AfterBothSwaps", FaultOp::kSyncDir, 3, 0, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
