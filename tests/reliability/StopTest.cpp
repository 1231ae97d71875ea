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

// Stops the run when it reaches entry at.
class StopAtEntry final : public RestructureObserver {
 public:
  StopAtEntry(uint32_t at, std::atomic<int>& flag) : at_(at), flag_(flag) {}
  void ShowStatus(const std::string& text) override { last = text; }
  void StartProgress(uint32_t) override {}
  void StepProgress() override {
    if (++position_ == at_) flag_ = 1;
  }
  std::string last;

 private:
  uint32_t at_;
  std::atomic<int>& flag_;
  uint32_t position_ = 0;
};

struct StopCase {
  const char* name;
  // The stop comes just before the nth call of op, or at entry atEntry when
  // op is empty (0: before the run starts).
  std::optional<FaultOp> op;
  int nth;
  uint32_t atEntry;
  bool completes;  // the run ends with "Ready" and the new pair in place
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public PairTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, LeavesTheOldPairOrCompletesTheNew) {
  const StopCase& c = GetParam();
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = Write(pair);
  std::atomic<int> flag{c.op || c.atEntry > 0 ? 0 : 1};
  FaultInjectionEnv env(Env::Default());
  if (c.op) env.Before(*c.op, c.nth, [&flag] { flag = 1; });
  StopAtEntry observer(c.atEntry, flag);

  Restructure(paths, observer, env, kEntryCount, StopToken(flag));

  if (c.completes) {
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
  EXPECT_FALSE(PathExists(IntentRecordPath(paths.DataPath)));
  EXPECT_TRUE(env.OpenFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopTest,
    ::testing::Values(StopCase{"BeforeTheRun", std::nullopt, 0, 0, false},
                      // The record is created first, then the work files.
                      StopCase{"BeforeTheWorkFilesAreCreated", FaultOp::kCreate, 2, 0, false},
                      StopCase{"DuringTheCopy", std::nullopt, 0, 200000, false},
                      StopCase{"AtTheLastEntry", std::nullopt, 0, kEntryCount, false},
                      // The stop check after the final sync: the old pair is
                      // still untouched, so the durable copies go.
                      // (The record's first entry and the data are synced before.)
                      StopCase{"WhileTheIndexIsMadeDurable", FaultOp::kSync, 3, 0, false},
                      StopCase{"BeforeTheFirstSwap", FaultOp::kExchange, 1, 0, true},
                      // The names of the record and the work files, between the swaps,
                      // after both.
                      StopCase{"AfterBothSwaps", FaultOp::kSyncDir, 3, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
