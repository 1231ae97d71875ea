// The swap of the new pair into place, failing at each of its steps, with
// and without the undo after it failing too: where each of the four files
// then lies, exactly, the names the message gives for them, and the next Fix
// ending with the new pair. Each undo the swap makes shows in some row, so a
// missing undo fails the table. Also the last look after the swaps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

enum Place { kIn, kWork, kSwap };

// Where each file of both pairs lies.
struct Layout {
  Place OldData, NewData, OldIndex, NewIndex;
};

constexpr Layout kOldInPlace = {kIn, kWork, kIn, kWork};
constexpr Layout kHalfReplaced = {kWork, kIn, kIn, kWork};
constexpr Layout kNewInPlace = {kWork, kIn, kWork, kIn};

struct Fault {
  FaultOp Op;
  int Nth;
};

struct Case {
  const char* Name;
  bool InSteps;  // the file system cannot swap two names in one step
  Fault Fails;
  Fault UndoFails;  // nth 0: the undo works
  Layout After;
};

// Renames in steps, in their order: 1 old data to its swap name, 2 new data
// in, 3 old data to its work name, 4 to 6 the same for the index; an undo is
// the rename after the failing one.
constexpr FaultOp kRename = FaultOp::kRenameNoReplace;
constexpr FaultOp kExchange = FaultOp::kExchange;
// Directory syncs: the names of the record and the work files, between the
// swaps, after both; where there is no exchange (Windows) each swap's first two renames are
// synced too.
#ifdef _WIN32
constexpr int kSyncBetween = 4, kSyncAfter = 7;
#else
constexpr int kSyncBetween = 2, kSyncAfter = 3;
#endif
const Case kCases[] = {
    {"data exchange fails", false, {kExchange, 1}, {kExchange, 0}, kOldInPlace},
    {"index exchange fails, data put back", false, {kExchange, 2}, {kExchange, 0}, kOldInPlace},
    {"index exchange fails, data not put back",
     false,
     {kExchange, 2},
     {kExchange, 3},
     kHalfReplaced},
    {"sync between the swaps fails, data put back",
     false,
     {FaultOp::kSyncDir, kSyncBetween},
     {kExchange, 0},
     kOldInPlace},
    {"sync between the swaps fails, data not put back",
     false,
     {FaultOp::kSyncDir, kSyncBetween},
     {kExchange, 2},
     kHalfReplaced},
    {"directory sync fails, both put back",
     false,
     {FaultOp::kSyncDir, kSyncAfter},
     {kExchange, 0},
     kOldInPlace},
    {"directory sync fails, index not put back",
     false,
     {FaultOp::kSyncDir, kSyncAfter},
     {kExchange, 3},
     kNewInPlace},
    {"directory sync fails, data not put back",
     false,
     {FaultOp::kSyncDir, kSyncAfter},
     {kExchange, 4},
     kHalfReplaced},
    {"old data to its swap name fails", true, {kRename, 1}, {kRename, 0}, kOldInPlace},
    {"new data in fails, undone", true, {kRename, 2}, {kRename, 0}, kOldInPlace},
    {"new data in fails, undo fails", true, {kRename, 2}, {kRename, 3}, {kSwap, kWork, kIn, kWork}},
    {"old data to its work name fails, undone", true, {kRename, 3}, {kRename, 0}, kOldInPlace},
    {"old data to its work name fails, undo fails",
     true,
     {kRename, 3},
     {kRename, 4},
     {kSwap, kIn, kIn, kWork}},
    {"old index to its swap name fails, data put back",
     true,
     {kRename, 4},
     {kRename, 0},
     kOldInPlace},
    {"old index to its swap name fails, data not put back",
     true,
     {kRename, 4},
     {kRename, 5},
     kHalfReplaced},
    {"new index in fails, undone, data put back", true, {kRename, 5}, {kRename, 0}, kOldInPlace},
    {"new index in fails, undo fails",
     true,
     {kRename, 5},
     {kRename, 6},
     {kWork, kIn, kSwap, kWork}},
    {"old index to its work name fails, undone, data put back",
     true,
     {kRename, 6},
     {kRename, 0},
     kOldInPlace},
    {"old index to its work name fails, undo fails",
     true,
     {kRename, 6},
     {kRename, 7},
     {kWork, kIn, kSwap, kIn}},
};

class SwapFailureTest : public PairTest {
 protected:
  SwapFailureTest()
      : old_(SmallPair()),
        new_(ExpectedNormalForm(old_.Index, old_.Data)),
        paths_(Write(old_)),
        data_{paths_.DataPath, MakeWorkPath(paths_.DataPath),
              MakeSwapPath(MakeWorkPath(paths_.DataPath))},
        index_{paths_.IndexPath, MakeWorkPath(paths_.IndexPath),
               MakeSwapPath(MakeWorkPath(paths_.IndexPath))} {}

  // The files under the six names, as a layout; a name for what is not.
  std::string Where(const Layout& l) {
    std::string wrong;
    const auto expect = [&](const std::string* names, Place old, Place made,
                            const std::string& oldBytes, const std::string& newBytes) {
      for (Place p : {kIn, kWork, kSwap}) {
        const std::string want = p == old ? oldBytes : p == made ? newBytes : "";
        const bool there = PathExists(names[p]);
        if (there != (p == old || p == made) || (there && ReadBytes(names[p]) != want)) {
          wrong += names[p] + " ";
        }
      }
    };
    expect(data_, l.OldData, l.NewData, old_.Data, new_.Data);
    expect(index_, l.OldIndex, l.NewIndex, old_.Index, new_.Index);
    return wrong;
  }

  // What the message must say for the files to be found again.
  std::string Expected(const Layout& l) {
    const StaticsPaths work{data_[kWork], index_[kWork]};
    if (l.OldData == kIn && l.OldIndex == kIn)
      return ReplaceError::KeptBoth(paths_, work).Message();
    if (l.OldData == kWork && l.NewData == kIn && l.OldIndex == kIn && l.NewIndex == kWork) {
      return paths_.DataPath + " already holds the restructured data, which only " + index_[kWork] +
             " describes; the old data is under " + data_[kWork];
    }
    if (l.OldIndex == kWork && l.NewIndex == kIn) {
      return paths_.DataPath + " and " + paths_.IndexPath +
             " hold the restructured pair, but the change may not survive a crash; the old "
             "pair is under " +
             data_[kWork] + " and " + index_[kWork];
    }
    return "The old data is under " + data_[l.OldData] + ", the old index under " +
           index_[l.OldIndex] + "; the restructured data is under " + data_[l.NewData] +
           ", the restructured index under " + index_[l.NewIndex] +
           ". The next Fix of this pair finishes the replacement";
  }

  PairFixture old_;
  NormalPair new_;
  StaticsPaths paths_;
  std::string data_[3];
  std::string index_[3];
};

TEST_F(SwapFailureTest, EachStepAndItsUndoFailing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    Write(old_);
    FaultInjectionEnv env(Env::Default());
    if (c.InSteps) env.InjectFrom(kExchange, 1, FaultMode::kShort);
    env.Inject(c.Fails.Op, c.Fails.Nth);
    if (c.UndoFails.Nth > 0) env.Inject(c.UndoFails.Op, c.UndoFails.Nth);
    RecordingObserver observer;

    std::string message;
    try {
      Restructure(paths_, observer, env);
    } catch (const ReplaceError& e) {
      message = e.Message();
    }

    EXPECT_NE(message.find(Expected(c.After)), std::string::npos) << message;
    EXPECT_EQ(Where(c.After), "") << message;
    EXPECT_TRUE(env.OpenFiles().empty());
    // The next Fix finds what is half done, or starts anew, and ends with the new pair.
    RecordingObserver next;
    Restructure(paths_, next);
    EXPECT_EQ(next.LastStatus(), "Ready");
    EXPECT_EQ(Where({kWork, kIn, kWork, kIn}), data_[kWork] + " " + index_[kWork] + " ");
  }
}

// A program that does not lock writes to the old data after the swaps and
// before the old pair goes: the swaps are undone, its change is kept under
// the data's name, and the run refuses as it does for a change seen before
// the swaps, the work files removed.
TEST_F(SwapFailureTest, ChangeAfterTheSwapsPutsTheOldPairBack) {
  SKIP_ON_WINDOWS("a file the run holds cannot be written by another program there at all");
  for (bool inSteps : {false, true}) {
    SCOPED_TRACE(inSteps ? "in steps" : "exchanged");
    Write(old_);
    FaultInjectionEnv env(Env::Default());
    if (inSteps) env.InjectFrom(kExchange, 1, FaultMode::kShort);
    // Once the data is swapped, right before the index is: after the look
    // before the swaps, and before the last one.
    env.Before(inSteps ? kRename : kExchange, inSteps ? 4 : 2,
               [&] { WriteBytesAt(data_[kWork], 0, "changed"); });
    RecordingObserver observer;

    std::string message;
    try {
      Restructure(paths_, observer, env);
    } catch (const ReplaceError& e) {
      message = e.Message();
    }

    EXPECT_EQ(message, ReplaceError::Changed(paths_.DataPath).Message());
    // The last look came once the names were durable, as the last step before the removal.
    // The new copies and the record go, not the old pair.
    EXPECT_EQ(env.Count(FaultOp::kDelete), 3);
    std::string changed = old_.Data;
    changed.replace(0, 7, "changed");
    EXPECT_TRUE(ReadBytes(paths_.DataPath) == changed);
    EXPECT_TRUE(ReadBytes(paths_.IndexPath) == old_.Index);
    for (const std::string& name : {data_[kWork], data_[kSwap], index_[kWork], index_[kSwap]}) {
      EXPECT_FALSE(PathExists(name)) << name;
    }
    EXPECT_TRUE(env.OpenFiles().empty());
  }
}

}  // namespace
