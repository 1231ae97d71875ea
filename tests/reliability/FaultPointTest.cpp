// Every file operation of a full run, made to fail (or come back short) one at
// a time: the run must report the failure, never show "Ready", keep every byte
// of the old or the new pair on disk, leave no file open, and let the next
// clean run succeed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/Exception.h"
#include "statics/Restructure.h"
#include "statics/StaticsErrors.h"
#include "statics/WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"

namespace {

// Where the pair's bytes are after a run.
enum class PairState {
  kOld,      // the old pair under the input names
  kBetween,  // new data under its input name, old index beside it, new index under its work name
  kNew,      // the new pair under the input names
};

const char* StateName(PairState s) {
  switch (s) {
    case PairState::kOld:
      return "old pair";
    case PairState::kBetween:
      return "new data beside the old index";
    case PairState::kNew:
      return "new pair";
  }
  return "?";
}

// A pair whose copy takes several writes of the copy buffer, with one block
// longer than the buffer, a duplicate, unreferenced bytes and empty entries.
PairFixture MultiBufferPair() {
  PairFixture pair;
  uint32_t n = 0;
  pair.AddData(std::string(100, 'u'));
  const uint32_t big = pair.AddBlock(300001);
  pair.SetEntry(n++, big, 300001);
  for (int i = 0; i < 40; ++i) {
    pair.AddData(std::string(3, 'x'));
    const uint32_t length = 7 * (1 + i % 50) * 97;
    pair.SetEntry(n++, pair.AddBlock(length), length);
    n += i % 3;  // leave some entries empty
  }
  pair.SetEntry(n++, big, 300001);
  pair.SetEntry(n++, 5, 0);  // length 0: empty
  return pair;
}

struct RunResult {
  bool threw = false;
  const std::type_info* type = nullptr;
  std::string message;
  RecordingObserver observer;
};

class FaultPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = MultiBufferPair();
    new_ = ExpectedNormalForm(old_.Index, old_.Data);
    paths_ = {dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
    work_ = {MakeWorkPath(paths_.DataPath), MakeWorkPath(paths_.IndexPath)};
    WriteOldPair();
  }

  void WriteOldPair() {
    WriteBytes(paths_.DataPath, old_.Data);
    WriteBytes(paths_.IndexPath, old_.Index);
  }

  RunResult Run(Env& env) {
    RunResult result;
    try {
      Restructure(paths_, result.observer, env);
    } catch (const Exception& e) {
      result.threw = true;
      result.type = &typeid(e);
      result.message = e.Message();
    }
    return result;
  }

  bool Holds(const std::string& path, const std::string& bytes) {
    return PathExists(path) && ReadBytes(path) == bytes;
  }

  // The state the files are in, or a description of what is wrong.
  std::string State() {
    if (Holds(paths_.DataPath, old_.Data) && Holds(paths_.IndexPath, old_.Index)) {
      return StateName(PairState::kOld);
    }
    if (Holds(paths_.DataPath, new_.Data) && Holds(paths_.IndexPath, old_.Index) &&
        Holds(work_.IndexPath, new_.Index)) {
      return StateName(PairState::kBetween);
    }
    if (Holds(paths_.DataPath, new_.Data) && Holds(paths_.IndexPath, new_.Index)) {
      return StateName(PairState::kNew);
    }
    return "a damaged pair";
  }

  // Runs again without faults on what the failed run left, after doing what
  // its message asks for the one state that needs a hand.
  void ExpectCleanRunSucceeds(PairState state) {
    if (state == PairState::kBetween) {
      ASSERT_TRUE(Env::Default().RenameFile(work_.IndexPath, paths_.IndexPath));
    }
    const RunResult again = Run(Env::Default());
    EXPECT_FALSE(again.threw) << again.message;
    EXPECT_EQ(again.observer.LastStatus(), "Ready");
    EXPECT_EQ(State(), StateName(PairState::kNew));
    EXPECT_FALSE(PathExists(work_.DataPath));
    EXPECT_FALSE(PathExists(work_.IndexPath));
  }

  TempDir dir_;
  PairFixture old_;
  NormalPair new_;
  StaticsPaths paths_;
  StaticsPaths work_;
};

// How a run with one fault must end.
struct Expected {
  const std::type_info* type;  // nullptr: the run succeeds
  PairState state;
  std::vector<std::string> named;  // texts the message must hold
  bool workFilesHoldNewPair = false;
  bool emptyWorkDataStays = false;
};

struct FaultRow {
  FaultOp op;
  FaultMode mode;
};

class FaultPointTableTest : public FaultPointTest {
 protected:
  // What a fault at the nth call of op must lead to.
  Expected ExpectedFor(FaultOp op, FaultMode mode, int nth) {
    const std::string& data = paths_.DataPath;
    const std::string& index = paths_.IndexPath;
    switch (op) {
      case FaultOp::kOpen:
        return {&typeid(EFOpenError), PairState::kOld, {nth == 1 ? data : index}};
      case FaultOp::kRead:
        if (mode == FaultMode::kShort) return {nullptr, PairState::kNew, {}};
        return {&typeid(EReadError), PairState::kOld, {index}};
      case FaultOp::kMap:
        return {&typeid(EReadError), PairState::kOld, {data}};
      case FaultOp::kCreate:
        return {&typeid(EFCreateError),
                PairState::kOld,
                {nth == 1 ? work_.DataPath : work_.IndexPath},
                false,
                nth == 2};
      case FaultOp::kWrite:
      case FaultOp::kSync:
      case FaultOp::kClose:
        return {&typeid(EWriteError), PairState::kOld, {}};
      case FaultOp::kFlush:
        // The failed flush consumed the write error, so the final sync
        // succeeds: only the flusher's record can fail the run.
        return {&typeid(EWriteError), PairState::kOld, {"Cannot write to file " + dir_.Path()}};
      case FaultOp::kRename:
        if (nth == 1) {
          return {&typeid(ReplaceError),
                  PairState::kOld,
                  {data, work_.DataPath, index, work_.IndexPath},
                  true};
        }
        return {
            &typeid(ReplaceError),
            PairState::kBetween,
            {"replace " + index, work_.IndexPath, data + " already holds the restructured data"}};
      case FaultOp::kSyncDir:
        // The index waits for the data's name to be durable; once both are
        // given, the message says both are in place.
        if (nth == 1) {
          return {&typeid(ReplaceError),
                  PairState::kBetween,
                  {dir_.Path(), "replace " + index, work_.IndexPath,
                   data + " already holds the restructured data"}};
        }
        return {&typeid(ReplaceError), PairState::kNew, {dir_.Path(), data, index, "replaced"}};
      case FaultOp::kSetMode:
        return {&typeid(ReplaceError),
                PairState::kOld,
                {data, work_.DataPath, index, work_.IndexPath},
                true};
      case FaultOp::kDelete:
        break;
    }
    ADD_FAILURE() << "no expectation for " << FaultOpName(op);
    return {};
  }
};

TEST_F(FaultPointTest, CleanRunCallsEveryOperationButDelete) {
  FaultInjectionEnv env(Env::Default());
  const RunResult run = Run(env);
  ASSERT_FALSE(run.threw) << run.message;
  EXPECT_EQ(State(), StateName(PairState::kNew));
  for (FaultOp op : {FaultOp::kOpen, FaultOp::kCreate, FaultOp::kRead, FaultOp::kMap,
                     FaultOp::kWrite, FaultOp::kSync, FaultOp::kClose, FaultOp::kSetMode,
                     FaultOp::kRename, FaultOp::kSyncDir, FaultOp::kFlush}) {
    EXPECT_GT(env.Count(op), 0) << FaultOpName(op);
  }
  // The inputs are replaced by renaming over them, never deleted first.
  EXPECT_EQ(env.Count(FaultOp::kDelete), 0);
  // The copy goes through the buffer in several writes, so that faults land
  // between them too.
  EXPECT_GE(env.Count(FaultOp::kWrite), 4);
}

TEST_F(FaultPointTableTest, EveryFaultPointKeepsThePair) {
  FaultInjectionEnv counter(Env::Default());
  ASSERT_FALSE(Run(counter).threw);
  WriteOldPair();

  const FaultRow rows[] = {
      {FaultOp::kOpen, FaultMode::kFail},    {FaultOp::kRead, FaultMode::kFail},
      {FaultOp::kRead, FaultMode::kShort},   {FaultOp::kMap, FaultMode::kFail},
      {FaultOp::kCreate, FaultMode::kFail},  {FaultOp::kWrite, FaultMode::kFail},
      {FaultOp::kWrite, FaultMode::kShort},  {FaultOp::kSync, FaultMode::kFail},
      {FaultOp::kClose, FaultMode::kFail},   {FaultOp::kRename, FaultMode::kFail},
      {FaultOp::kSyncDir, FaultMode::kFail}, {FaultOp::kSetMode, FaultMode::kFail},
      {FaultOp::kFlush, FaultMode::kFail},
  };
  int points = 0;
  for (const FaultRow& row : rows) {
    // How many background flushes a run makes depends on timing; the first
    // one and the last one, after the last write, always happen.
    std::vector<int> nths;
    if (row.op == FaultOp::kFlush) {
      ASSERT_GT(counter.WritesBeforeLastFlush(), 1);
      nths = {1, counter.WritesBeforeLastFlush()};
    } else {
      for (int nth = 1; nth <= counter.Count(row.op); ++nth) nths.push_back(nth);
    }
    for (int nth : nths) {
      ++points;
      SCOPED_TRACE(std::string(FaultOpName(row.op)) +
                   (row.op == FaultOp::kFlush       ? " fails after write #"
                    : row.mode == FaultMode::kShort ? " short #"
                                                    : " fails #") +
                   std::to_string(nth));
      const Expected expected = ExpectedFor(row.op, row.mode, nth);
      FaultInjectionEnv env(Env::Default());
      if (row.op == FaultOp::kFlush) {
        env.InjectFlushFailureAfterWrite(nth);
      } else {
        env.Inject(row.op, nth, row.mode);
      }

      const RunResult run = Run(env);

      EXPECT_EQ(env.FaultsFired(), 1);
      EXPECT_TRUE(env.OpenFiles().empty());
      EXPECT_EQ(ProcessHandlesUnder(dir_.Path()), std::vector<std::string>{});
      EXPECT_EQ(State(), StateName(expected.state));
      if (expected.type == nullptr) {
        EXPECT_FALSE(run.threw) << run.message;
        EXPECT_EQ(run.observer.LastStatus(), "Ready");
      } else {
        ASSERT_TRUE(run.threw);
        EXPECT_EQ(*run.type, *expected.type) << run.type->name() << ": " << run.message;
        const auto& statuses = run.observer.Statuses;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Ready"), 0);
        for (const std::string& text : expected.named) {
          EXPECT_NE(run.message.find(text), std::string::npos)
              << run.message << "\n  lacks " << text;
        }
        if (expected.state == PairState::kOld && !expected.workFilesHoldNewPair) {
          // A run that stops early removes what it wrote.
          EXPECT_EQ(PathExists(work_.DataPath), expected.emptyWorkDataStays);
          if (expected.emptyWorkDataStays) {
            EXPECT_EQ(ReadBytes(work_.DataPath), "");
          }
          EXPECT_FALSE(PathExists(work_.IndexPath));
        }
        if (expected.workFilesHoldNewPair) {
          EXPECT_TRUE(Holds(work_.DataPath, new_.Data));
          EXPECT_TRUE(Holds(work_.IndexPath, new_.Index));
        }
      }
      ExpectCleanRunSucceeds(expected.state);
      WriteOldPair();
    }
  }
  EXPECT_GE(points, 20);
  RecordProperty("FaultPoints", points);
}

// The clean-up of a run that stops is itself a file operation that can fail:
// the first failure is still the one reported, and what stays behind does not
// stop the next run.
TEST_F(FaultPointTest, FailedCleanUpStillReportsTheFirstFault) {
  struct Case {
    FaultOp first;
    int nth;
    std::vector<int> deletesFailing;
  };
  const Case cases[] = {
      {FaultOp::kWrite, 1, {1}},
      {FaultOp::kWrite, 2, {2}},
      {FaultOp::kSync, 2, {1, 2}},
      {FaultOp::kClose, 1, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FaultOpName(c.first)) + " #" + std::to_string(c.nth));
    FaultInjectionEnv env(Env::Default());
    env.Inject(c.first, c.nth);
    for (int nth : c.deletesFailing) env.Inject(FaultOp::kDelete, nth);

    const RunResult run = Run(env);

    ASSERT_TRUE(run.threw);
    EXPECT_EQ(*run.type, typeid(EWriteError)) << run.message;
    EXPECT_EQ(env.FaultsFired(), 1 + static_cast<int>(c.deletesFailing.size()));
    EXPECT_TRUE(env.OpenFiles().empty());
    EXPECT_EQ(ProcessHandlesUnder(dir_.Path()), std::vector<std::string>{});
    EXPECT_EQ(State(), StateName(PairState::kOld));
    ExpectCleanRunSucceeds(PairState::kOld);
    WriteOldPair();
  }
}

}  // namespace
