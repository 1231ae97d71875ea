// Every file operation of a full run, made to fail (or come back short) one at
// a time: the run must report the failure, never show "Ready", keep every byte
// of the old or the new pair on disk, leave no file open, and let the next
// clean run succeed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "BlockCopy.h"
#include "Exception.h"
#include "IntentRecord.h"
#include "RefusalChecks.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

// Where the pair's bytes are after a run.
enum class PairState {
  kOld,   // the old pair under the input names
  kHalf,  // new data under its input name, old index beside it, the rest under the work names
  kNew,   // the new pair under the input names
};

const char* StateName(PairState s) {
  switch (s) {
    case PairState::kOld:
      return "old pair";
    case PairState::kHalf:
      return "new data beside the old index";
    case PairState::kNew:
      return "new pair";
  }
  return "?";
}

// A pair whose copy takes several writes of the run's write buffer
// (kPieceSize), with one block longer than the buffer, a duplicate,
// unreferenced bytes and empty entries.
PairFixture MultiBufferPair() {
  constexpr uint32_t kLonger = kPieceSize + 1;
  PairFixture pair;
  uint32_t n = 0;
  pair.AddData(std::string(100, 'u'));
  const uint32_t big = pair.AddBlock(kLonger);
  pair.SetEntry(n++, big, kLonger);
  for (int i = 0; i < 40; ++i) {
    pair.AddData(std::string(3, 'x'));
    const uint32_t length = 7 * (1 + i % 50) * 388;
    pair.SetEntry(n++, pair.AddBlock(length), length);
    n += i % 3;  // leave some entries empty
  }
  pair.SetEntry(n++, big, kLonger);
  pair.SetEntry(n++, 5, 0);  // length 0: empty
  return pair;
}

struct RunResult {
  bool Threw = false;
  const std::type_info* Type = nullptr;
  std::string Message;
  RecordingObserver Observer;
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
      Restructure(paths_, result.Observer, env);
    } catch (const Exception& e) {
      result.Threw = true;
      result.Type = &typeid(e);
      result.Message = e.Message();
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
        Holds(work_.IndexPath, new_.Index) && Holds(work_.DataPath, old_.Data)) {
      return StateName(PairState::kHalf);
    }
    if (Holds(paths_.DataPath, new_.Data) && Holds(paths_.IndexPath, new_.Index)) {
      return StateName(PairState::kNew);
    }
    return "a damaged pair";
  }

  // Runs again without faults on what the failed run left: a half-replaced
  // pair is found and finished first, and said so.
  // leftovers: a failed clean-up left work files, which the record names, so
  // that the next run removes them and says so.
  void ExpectCleanRunSucceeds(PairState state, bool leftovers = false) {
    const RunResult again = Run(Env::Default());
    EXPECT_FALSE(again.Threw) << again.Message;
    EXPECT_EQ(again.Observer.LastStatus(), "Ready");
    const auto& statuses = again.Observer.Statuses;
    const bool found = !statuses.empty() && statuses[0].starts_with("Found an interrupted Fix");
    // Beside a new pair, what a failed removal left of the old one is found
    // and removed.
    if (state != PairState::kNew && !leftovers) {
      EXPECT_EQ(found, state == PairState::kHalf) << (statuses.empty() ? "" : statuses[0]);
    } else if (found) {
      EXPECT_TRUE(statuses[0].ends_with("what was left of it was removed")) << statuses[0];
    }
    EXPECT_EQ(State(), StateName(PairState::kNew));
    for (const std::string& name : WorkAndSwapNames()) EXPECT_FALSE(PathExists(name)) << name;
  }

  std::vector<std::string> WorkAndSwapNames() const {
    return {work_.DataPath, work_.IndexPath, MakeSwapPath(work_.DataPath),
            MakeSwapPath(work_.IndexPath)};
  }

  TempDir dir_;
  PairFixture old_;
  NormalPair new_;
  StaticsPaths paths_;
  StaticsPaths work_;
};

// How a run with one fault must end.
struct Expected {
  const std::type_info* Type;  // nullptr: the run succeeds
  PairState State;
  std::vector<std::string> Named;  // texts the message must hold
  bool WorkFilesHoldNewPair = false;
  bool EmptyWorkDataStays = false;
};

struct FaultRow {
  FaultOp Op;
  FaultMode Mode;
};

class FaultPointTableTest : public FaultPointTest {
 protected:
  std::vector<std::string> KeptBoth() const {
    return {"Cannot replace " + paths_.DataPath + "; its restructured copy is " + work_.DataPath,
            "Cannot replace " + paths_.IndexPath + "; its restructured copy is " + work_.IndexPath};
  }

  // The path the nth call of op reached in trace (a clean run's), and which
  // call on that path it was, counted from 1.
  static std::pair<std::string, int> Target(const std::vector<std::string>& trace, FaultOp op,
                                            int nth) {
    const std::string prefix = std::string(FaultOpName(op)) + " ";
    std::vector<std::string> paths;
    for (const std::string& line : trace) {
      if (line.starts_with(prefix)) paths.push_back(line.substr(prefix.size()));
    }
    if (nth < 1 || static_cast<size_t>(nth) > paths.size()) return {"", 0};
    const std::string& path = paths[static_cast<size_t>(nth) - 1];
    return {path, static_cast<int>(std::count(paths.begin(), paths.begin() + nth, path))};
  }

  // Which of the run's own directory syncs the nth one is (counted from 1), or
  // 0 for one between two renames of a swap in three.
  static int OuterSync(const std::vector<std::string>& trace, int nth) {
    std::vector<std::string> steps;
    for (const std::string& line : trace) {
      if (!line.starts_with("write ") && !line.starts_with("map ") && !line.starts_with("read ")) {
        steps.push_back(line);
      }
    }
    int seen = 0, outer = 0;
    for (size_t at = 0; at < steps.size(); ++at) {
      if (!steps[at].starts_with("dirsync ")) continue;
      const bool inner = at > 0 && at + 1 < steps.size() &&
                         steps[at - 1].starts_with("rename-noreplace ") &&
                         steps[at + 1].starts_with("rename-noreplace ");
      if (!inner) ++outer;
      if (++seen == nth) return inner ? 0 : outer;
    }
    return -1;
  }

  // What a fault at the nth call of op must lead to; trace is a clean run's.
  Expected ExpectedFor(FaultOp op, FaultMode mode, int nth, const std::vector<std::string>& trace) {
    const std::string& data = paths_.DataPath;
    const std::string& index = paths_.IndexPath;
    const std::string record = NamesOfPair(paths_).Record;
    const auto [path, onPath] = Target(trace, op, nth);
    switch (op) {
      case FaultOp::kOpen:
        return {&typeid(FileOpenError), PairState::kOld, {nth == 1 ? data : index}};
      case FaultOp::kRead:
        if (mode == FaultMode::kShort) return {nullptr, PairState::kNew, {}};
        // The index read whole, then both inputs again for their hashes during the copy.
        return {&typeid(FileReadError), PairState::kOld, {path}};
      case FaultOp::kMap:
        // The data for the copy, the index for its hash.
        return {&typeid(FileReadError), PairState::kOld, {path}};
      case FaultOp::kReadMapped:
        // A piece of the copy's or of the hashing's, of either input: which comes nth is the
        // threads' race.
        return {&typeid(FileReadError), PairState::kOld, {"Cannot read file "}};
      case FaultOp::kReadBack:
        // A work file that cannot be mapped is read instead.
        if (mode == FaultMode::kShort) return {nullptr, PairState::kNew, {}};
        return {&typeid(FileReadError), PairState::kOld, {path}};
      case FaultOp::kCreate:
        // The record first, then the work files; an empty work data file is the program's own.
        return {&typeid(FileCreateError), PairState::kOld, {path}, false, path == work_.IndexPath};
      case FaultOp::kWrite:
      case FaultOp::kSync:
        if (path == record) {
          // The record's entries: copying, complete, the data swapped, both swapped.
          if (onPath == 3) return {&typeid(ReplaceError), PairState::kOld, KeptBoth(), true};
          if (onPath == 4) return {&typeid(FileWriteError), PairState::kNew, {record}};
        }
        return {&typeid(FileWriteError), PairState::kOld, {}};
      case FaultOp::kFlush:
        // The failed flush consumed the write error, so the final sync
        // succeeds: only the flusher's record can fail the run.
        return {
            &typeid(FileWriteError), PairState::kOld, {"Cannot write to file " + work_.DataPath}};
      case FaultOp::kExchange:
        // Where names cannot be swapped in one step they are swapped in three.
        if (mode == FaultMode::kShort) return {nullptr, PairState::kNew, {}};
        // A failed index swap puts the data back.
        return {&typeid(ReplaceError), PairState::kOld, KeptBoth(), true};
      case FaultOp::kCopyAccess:
        return {&typeid(ReplaceError), PairState::kOld, KeptBoth(), true};
      case FaultOp::kSyncDir: {
        const std::string cause = "Cannot write to directory " + dir_.Path();
        // A sync between the renames of one swap (where there is no exchange)
        // does not stop it: the sync after the swap is the one that counts.
        const int outer = OuterSync(trace, nth);
        if (outer == 0) return {nullptr, PairState::kNew, {}};
        // The names of the record and the work files: nothing written yet.
        if (outer == 1) return {&typeid(DirectoryWriteError), PairState::kOld, {cause}};
        // Between the swaps and after them: not durable, so not done; undone.
        if (outer <= 3) {
          std::vector<std::string> named = KeptBoth();
          named.push_back(cause);
          return {&typeid(ReplaceError), PairState::kOld, named, true};
        }
        // The removals and the record's: the new pair is in place; the next
        // Fix finishes from the record.
        return {&typeid(DirectoryWriteError), PairState::kNew, {cause}};
      }
      case FaultOp::kDelete:
        // The old pair, under the work names, stays for the next run to remove.
        return {nullptr, PairState::kNew, {}};
      case FaultOp::kClose:
      case FaultOp::kRename:
      case FaultOp::kRenameNoReplace:
      case FaultOp::kSetMode:
      case FaultOp::kReadWhole:
      case FaultOp::kLock:
        break;
    }
    ADD_FAILURE() << "no expectation for " << FaultOpName(op);
    return {};
  }
};

TEST_F(FaultPointTest, CleanRunSwapsThePairInAndRemovesTheOld) {
  FaultInjectionEnv env(Env::Default());
  const RunResult run = Run(env);
  ASSERT_FALSE(run.Threw) << run.Message;
  EXPECT_EQ(State(), StateName(PairState::kNew));
  for (FaultOp op : {FaultOp::kOpen, FaultOp::kCreate, FaultOp::kRead, FaultOp::kMap,
                     FaultOp::kWrite, FaultOp::kSync, FaultOp::kCopyAccess, FaultOp::kSyncDir,
                     FaultOp::kFlush, FaultOp::kReadMapped}) {
    EXPECT_GT(env.Count(op), 0) << FaultOpName(op);
  }
  // The inputs are swapped with their copies, never deleted or renamed over;
  // only the old pair, then under the work names, is deleted.
  EXPECT_EQ(env.Count(FaultOp::kExchange), 2);
  EXPECT_EQ(env.Count(FaultOp::kRename), 0);
  // Then the record, last.
#ifdef _WIN32
  // The old data tried while held, which Windows refuses (the old index waits
  // for it), then both once closed.
  EXPECT_EQ(env.Count(FaultOp::kDelete), 4);
#else
  EXPECT_EQ(env.Count(FaultOp::kDelete), 3);
#endif
  // The copy goes through the buffer in several writes, so that faults land
  // between them too.
  EXPECT_GE(env.Count(FaultOp::kWrite), 4);
}

TEST_F(FaultPointTableTest, EveryFaultPointKeepsThePair) {
  FaultInjectionEnv counter(Env::Default());
  ASSERT_FALSE(Run(counter).Threw);
  WriteOldPair();

  const FaultRow rows[] = {
      {FaultOp::kOpen, FaultMode::kFail},       {FaultOp::kRead, FaultMode::kFail},
      {FaultOp::kRead, FaultMode::kShort},      {FaultOp::kMap, FaultMode::kFail},
      {FaultOp::kCreate, FaultMode::kFail},     {FaultOp::kWrite, FaultMode::kFail},
      {FaultOp::kWrite, FaultMode::kShort},     {FaultOp::kSync, FaultMode::kFail},
      {FaultOp::kExchange, FaultMode::kFail},   {FaultOp::kExchange, FaultMode::kShort},
      {FaultOp::kCopyAccess, FaultMode::kFail}, {FaultOp::kSyncDir, FaultMode::kFail},
      {FaultOp::kDelete, FaultMode::kFail},     {FaultOp::kFlush, FaultMode::kFail},
      {FaultOp::kReadMapped, FaultMode::kFail},
  };
  int points = 0;
  for (const FaultRow& row : rows) {
    // How many background flushes a run makes depends on timing; the first
    // one and the last one, after the last write, always happen.
    std::vector<int> nths;
    if (row.Op == FaultOp::kFlush) {
      ASSERT_GT(counter.WritesBeforeLastFlush(), 1);
      nths = {1, counter.WritesBeforeLastFlush()};
    } else {
      for (int nth = 1; nth <= counter.Count(row.Op); ++nth) nths.push_back(nth);
    }
    for (int nth : nths) {
      ++points;
      SCOPED_TRACE(std::string(FaultOpName(row.Op)) +
                   (row.Op == FaultOp::kFlush       ? " fails after write #"
                    : row.Mode == FaultMode::kShort ? " short #"
                                                    : " fails #") +
                   std::to_string(nth));
      const Expected expected = ExpectedFor(row.Op, row.Mode, nth, counter.Trace());
      FaultInjectionEnv env(Env::Default());
      if (row.Op == FaultOp::kFlush) {
        env.InjectFlushFailureAfterWrite(nth);
      } else {
        env.Inject(row.Op, nth, row.Mode);
      }

      const RunResult run = Run(env);

      EXPECT_EQ(env.FaultsFired(), 1);
      EXPECT_TRUE(env.OpenFiles().empty());
      EXPECT_EQ(ProcessHandlesUnder(dir_.Path()), std::vector<std::string>{});
      EXPECT_EQ(State(), StateName(expected.State));
      if (expected.Type == nullptr) {
        EXPECT_FALSE(run.Threw) << run.Message;
        // A removal that fails for good (on Windows the first is refused while
        // the run holds the file) is named after "Ready", for the next Fix.
        if (row.Op == FaultOp::kDelete) {
          EXPECT_TRUE(run.Observer.LastStatus().starts_with("Ready")) << run.Observer.LastStatus();
        } else {
          EXPECT_EQ(run.Observer.LastStatus(), "Ready");
        }
      } else {
        ASSERT_TRUE(run.Threw);
        EXPECT_EQ(*run.Type, *expected.Type) << run.Type->name() << ": " << run.Message;
        const auto& statuses = run.Observer.Statuses;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Ready"), 0);
        for (const std::string& text : expected.Named) {
          EXPECT_NE(run.Message.find(text), std::string::npos)
              << run.Message << "\n  lacks " << text;
        }
        if (expected.State == PairState::kOld && !expected.WorkFilesHoldNewPair) {
          // A run that stops early removes what it wrote.
          EXPECT_EQ(PathExists(work_.DataPath), expected.EmptyWorkDataStays);
          if (expected.EmptyWorkDataStays) {
            EXPECT_EQ(ReadBytes(work_.DataPath), "");
          }
          EXPECT_FALSE(PathExists(work_.IndexPath));
        }
        if (expected.WorkFilesHoldNewPair) {
          EXPECT_TRUE(Holds(work_.DataPath, new_.Data));
          EXPECT_TRUE(Holds(work_.IndexPath, new_.Index));
        }
      }
      ExpectCleanRunSucceeds(expected.State);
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
    FaultOp First;
    int Nth;
    std::vector<int> DeletesFailing;
  };
  const Case cases[] = {
      {FaultOp::kWrite, 1, {1}},
      {FaultOp::kWrite, 2, {2}},
      {FaultOp::kSync, 1, {1}},
      {FaultOp::kSync, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FaultOpName(c.First)) + " #" + std::to_string(c.Nth));
    FaultInjectionEnv env(Env::Default());
    env.Inject(c.First, c.Nth);
    for (int nth : c.DeletesFailing) env.Inject(FaultOp::kDelete, nth);

    const RunResult run = Run(env);

    ASSERT_TRUE(run.Threw);
    EXPECT_EQ(*run.Type, typeid(FileWriteError)) << run.Message;
    EXPECT_EQ(env.FaultsFired(), 1 + static_cast<int>(c.DeletesFailing.size()));
    EXPECT_TRUE(env.OpenFiles().empty());
    EXPECT_EQ(ProcessHandlesUnder(dir_.Path()), std::vector<std::string>{});
    EXPECT_EQ(State(), StateName(PairState::kOld));
    ExpectCleanRunSucceeds(PairState::kOld, true);
    WriteOldPair();
  }
}

// The index cannot be swapped in and the data cannot be put back: the run
// says where each part is, and the next run finishes the replacement.
TEST_F(FaultPointTest, HalfReplacedPairIsFinishedByTheNextRun) {
  FaultInjectionEnv env(Env::Default());
  env.Inject(FaultOp::kExchange, 2);  // the index
  env.Inject(FaultOp::kExchange, 3);  // the data, back

  const RunResult run = Run(env);

  ASSERT_TRUE(run.Threw);
  EXPECT_EQ(*run.Type, typeid(ReplaceError));
  EXPECT_NE(run.Message.find(paths_.DataPath + " already holds the restructured data"),
            std::string::npos)
      << run.Message;
  EXPECT_NE(run.Message.find("The next Fix of this pair finishes the replacement"),
            std::string::npos);
  EXPECT_EQ(State(), StateName(PairState::kHalf));
  EXPECT_TRUE(env.OpenFiles().empty());
  ExpectCleanRunSucceeds(PairState::kHalf);
}

// Where the file system cannot swap two names in one step, each swap takes
// three renames through a swap name. Any one of them failing, and the undoing
// rename after it failing too, leaves a state the next run recognises and
// finishes, or the old pair in place.
TEST_F(FaultPointTest, SwapInStepsSurvivesEveryFailingRename) {
  FaultInjectionEnv counter(Env::Default());
  counter.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
  ASSERT_FALSE(Run(counter).Threw);
  EXPECT_EQ(State(), StateName(PairState::kNew));
  const int renames = counter.Count(FaultOp::kRenameNoReplace);
  EXPECT_EQ(renames, 6);
  WriteOldPair();

  for (int nth = 1; nth <= renames; ++nth) {
    for (bool undoFails : {false, true}) {
      SCOPED_TRACE("rename #" + std::to_string(nth) + (undoFails ? ", its undo failing" : ""));
      FaultInjectionEnv env(Env::Default());
      env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
      env.Inject(FaultOp::kRenameNoReplace, nth);
      if (undoFails) env.Inject(FaultOp::kRenameNoReplace, nth + 1);

      const RunResult run = Run(env);

      ASSERT_TRUE(run.Threw);
      EXPECT_EQ(*run.Type, typeid(ReplaceError)) << run.Message;
      EXPECT_TRUE(env.OpenFiles().empty());
      const std::string state = State();
      if (state == StateName(PairState::kOld)) {
        EXPECT_TRUE(Holds(work_.DataPath, new_.Data));
        EXPECT_TRUE(Holds(work_.IndexPath, new_.Index));
      }
      // The next run (which can swap in one step) finishes what is half done.
      const RunResult again = Run(Env::Default());
      EXPECT_FALSE(again.Threw) << again.Message;
      EXPECT_EQ(State(), StateName(PairState::kNew));
      for (const std::string& name : WorkAndSwapNames()) EXPECT_FALSE(PathExists(name)) << name;
      WriteOldPair();
    }
  }
}

// A data file that cannot be mapped is read instead, with the same result.
TEST_F(FaultPointTest, UnmappableDataIsReadInstead) {
  FaultInjectionEnv env(Env::Default());
  env.Inject(FaultOp::kMap, 1, FaultMode::kShort);
  const RunResult run = Run(env);
  EXPECT_FALSE(run.Threw) << run.Message;
  EXPECT_EQ(State(), StateName(PairState::kNew));
  EXPECT_GT(env.Count(FaultOp::kRead), 1);
}

// The old pair is removed while the run still holds all four files, so that
// a run that starts once they are closed cannot have work files of its own
// under those names yet.
TEST_F(FaultPointTest, OldPairIsRemovedWhileItIsStillHeld) {
  SKIP_ON_WINDOWS("an open file cannot be removed there; it goes once closed");
  FaultInjectionEnv env(Env::Default());
  size_t openAtFirstDelete = 0;
  env.Before(FaultOp::kDelete, 1, [&] { openAtFirstDelete = env.OpenFiles().size(); });
  ASSERT_FALSE(Run(env).Threw);
  // The four files and the record.
  EXPECT_EQ(openAtFirstDelete, 5u);
  EXPECT_EQ(State(), StateName(PairState::kNew));
}

// A new work file that cannot be locked (another program opened it right
// after it was made): the run removes what it made, both work files, and
// changes nothing else.
TEST_F(FaultPointTest, WorkFileThatCannotBeLockedIsRemoved) {
  // The record is created first, then the two work files.
  const std::string names[] = {NamesOfPair(paths_).Record, work_.DataPath, work_.IndexPath};
  for (int nth : {1, 2, 3}) {
    SCOPED_TRACE("create #" + std::to_string(nth));
    FaultInjectionEnv env(Env::Default());
    env.Inject(FaultOp::kCreate, nth, FaultMode::kShort);

    const RunResult run = Run(env);

    ASSERT_TRUE(run.Threw);
    EXPECT_EQ(run.Message, FileCreateError(names[nth - 1]).Message());
    EXPECT_EQ(State(), StateName(PairState::kOld));
    for (const std::string& name : WorkAndSwapNames()) EXPECT_FALSE(PathExists(name)) << name;
    EXPECT_FALSE(PathExists(names[0]));
    EXPECT_TRUE(env.OpenFiles().empty());
  }
}

// A file under a swap name that is not part of the pair is in the way of a
// swap in three renames: the run stops before it writes anything, and keeps
// the inputs and that file.
TEST_F(FaultPointTest, TakenSwapNameKeepsBothAndSaysSo) {
  const std::string swap = MakeSwapPath(work_.DataPath);
  WriteBytes(swap, "somebody's own file");
  FaultInjectionEnv env(Env::Default());
  env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);

  const RunResult run = Run(env);

  ASSERT_TRUE(run.Threw);
  EXPECT_EQ(run.Message, FileInTheWay(swap).Message());
  EXPECT_EQ(env.Count(FaultOp::kCreate), 0);
  EXPECT_EQ(State(), StateName(PairState::kOld));
  EXPECT_EQ(ReadBytes(swap), "somebody's own file");
}

}  // namespace
