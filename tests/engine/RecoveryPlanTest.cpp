// The recovery's decision as a pure function: every layout of the old pair and
// its normal form under the pair's names, at every step a record can say, for
// a run that removes the old pair and for one that moves it to the trash,
// planned and carried out on a model of the names. What must hold: the
// direction (forward when the new pair is whole, back when only the old one
// is or the run chose to keep it, refused when neither), every action finds
// what it expects, nothing the record does not know is moved or removed, no
// only copy is renamed while no other pair is whole without it, a part of the
// old pair that no input keeps goes to the trash where the run asked for it
// (never removed), and nothing of the run is left beside the pair. Then the
// cases a tester found, each a row; and the journal's transitions.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntentRecord.h"
#include "RecoveryPlan.h"
#include "Replacement.h"
#include "support/TempDir.h"

namespace {

using Kind = NameFacts::Kind;
using Verdict = RecoveryPlan::Verdict;
using Why = RecoveryPlan::Why;
using Act = RecoveryAction::Kind;

enum Place { kIn, kWork, kSwap, kCopy, kGone };
constexpr Place kPlaces[] = {kIn, kWork, kSwap, kGone};

Slot SlotOf(bool data, Place p) {
  const Slot data_[] = {Slot::kDataInput, Slot::kDataWork, Slot::kDataSwap, Slot::kDataCopy};
  const Slot index_[] = {Slot::kIndexInput, Slot::kIndexWork, Slot::kIndexSwap, Slot::kIndexCopy};
  return data ? data_[p] : index_[p];
}

struct Layout {
  Place OldData, NewData, OldIndex, NewIndex;
};

std::string Describe(const Layout& l) {
  const char* place[] = {"in", "work", "swap", "copy", "gone"};
  return std::string("old data ") + place[l.OldData] + ", new data " + place[l.NewData] +
         ", old index " + place[l.OldIndex] + ", new index " + place[l.NewIndex];
}

// The facts of a layout beside a record of the pair at step; normal: the pair
// was in normal form already, so each file holds the old and the new content.
RecoveryFacts FactsOf(const Layout& l, FixStep step, bool normal = false) {
  RecoveryFacts f;
  f.Record = FoundRecord::Kind::kRecord;
  f.Recorded.Step = step;
  const auto put = [&](Place p, bool data, unsigned content) {
    if (p == kGone) return;
    NameFacts& n = f.At(SlotOf(data, p));
    n.What = Kind::kFile;
    n.Size = 100;
    n.Holds |= content;
  };
  put(l.OldData, true, normal ? kOldData | kNewData : kOldData);
  put(l.NewData, true, normal ? kOldData | kNewData : kNewData);
  put(l.OldIndex, false, normal ? kOldIndex | kNewIndex : kOldIndex);
  put(l.NewIndex, false, normal ? kOldIndex | kNewIndex : kNewIndex);
  return f;
}

// The names as a model: carries a plan out, failing the test where an action
// would not find what it expects.
struct Model {
  std::array<NameFacts, kSlotCount> Names;
  FixStep Step;
  bool ToTrash = false;
  unsigned Trashed = 0;  // the contents moved to the trash

  NameFacts& At(Slot s) { return Names[static_cast<size_t>(s)]; }
  bool Somewhere(unsigned content, Slot except) const {
    for (size_t i = 0; i < kSlotCount; ++i) {
      if (static_cast<Slot>(i) != except && (Names[i].Holds & content) != 0) return true;
    }
    return false;
  }
  bool Whole(bool old, Slot except) const {
    if (old && (Step == FixStep::kSwapped || Step == FixStep::kTrashed)) return false;
    return Somewhere(old ? kOldData : kNewData, except) &&
           Somewhere(old ? kOldIndex : kNewIndex, except);
  }

  void Carry(const RecoveryPlan& plan) {
    for (const RecoveryAction& a : plan.Actions) {
      NameFacts& from = At(a.From);
      SCOPED_TRACE("action from slot " + std::to_string(static_cast<int>(a.From)));
      ASSERT_NE(from.What, Kind::kAbsent);
      ASSERT_NE(from.What, Kind::kOther) << "a file the record does not know";
      ASSERT_TRUE(from.Ours);
      ASSERT_EQ(from.Holds, a.Expect);
      const unsigned inPlace = At(Slot::kDataInput).Holds | At(Slot::kIndexInput).Holds;
      const unsigned oldOnlyHere = from.Holds & (kOldData | kOldIndex) & ~inPlace;
      if (a.What == Act::kTrash) {
        ASSERT_TRUE(ToTrash) << "moves to the trash where the run did not ask for it";
        ASSERT_FALSE(IsInput(a.From)) << "moves an input to the trash";
        ASSERT_NE(from.Holds & (kOldData | kOldIndex), 0u)
            << "moves to the trash what is no part of the old pair";
        Trashed |= from.Holds;
        from = NameFacts{};
        continue;
      }
      if (a.What == Act::kRemove) {
        ASSERT_TRUE(from.Holds != 0 || from.What == Kind::kEmpty || from.CutShort)
            << "removes a file the record does not know";
        ASSERT_FALSE(ToTrash && oldOnlyHere != 0 && !Somewhere(oldOnlyHere, a.From))
            << "removes the last of the old pair where the run asked for the trash";
        from = NameFacts{};
        continue;
      }
      ASSERT_EQ(At(a.To).What, Kind::kAbsent) << "moves onto a name that is not free";
      ASSERT_EQ(IsDataSlot(a.From), IsDataSlot(a.To));
      if (a.What == Act::kCopy) {
        ASSERT_FALSE(IsInput(a.Via));
        ASSERT_EQ(IsDataSlot(a.From), IsDataSlot(a.Via));
        ASSERT_NE(a.Via, a.From);
        ASSERT_EQ(At(a.Via).What, Kind::kAbsent) << "copies through a name that is not free";
      }
      if (a.What == Act::kRename) {
        for (unsigned c : {kOldData, kOldIndex, kNewData, kNewIndex}) {
          if ((from.Holds & c) == 0 || Somewhere(c, a.From)) continue;
          const bool old = c == kOldData || c == kOldIndex;
          ASSERT_TRUE(Whole(!old, a.From)) << "renames the only copy of a content";
        }
      }
      At(a.To) = from;
      from = NameFacts{};
    }
  }
};

bool Holds(const std::array<NameFacts, kSlotCount>& names, Slot s, unsigned content) {
  return (names[static_cast<size_t>(s)].Holds & content) != 0;
}

TEST(RecoveryPlanTest, EveryLayoutGoesTheRightWayAndLeavesNothingOfTheRun) {
  int tried = 0, trashedLayouts = 0;
  for (bool toTrash : {false, true}) {
  for (bool normal : {false, true}) {
    for (FixStep step : {FixStep::kComplete, FixStep::kDataSwapped, FixStep::kSwapped,
                         FixStep::kTrashed, FixStep::kKept}) {
      for (Place od : kPlaces) {
        for (Place nd : kPlaces) {
          for (Place oi : kPlaces) {
            for (Place ni : kPlaces) {
              if ((od == nd && od != kGone) || (oi == ni && oi != kGone)) continue;
              const Layout l{od, nd, oi, ni};
              SCOPED_TRACE(std::string(StepName(step)) + (toTrash ? ", to the trash" : "") +
                           (normal ? ", a normal pair: " : ": ") + Describe(l));
              ++tried;
              RecoveryFacts facts = FactsOf(l, step, normal);
              facts.Recorded.ToTrash = toTrash;
              const bool newWhole = nd != kGone && ni != kGone;
              const bool oldGone = step == FixStep::kSwapped || step == FixStep::kTrashed;
              const bool oldWhole = !oldGone && od != kGone && oi != kGone;
              const bool keptInPlace = step == FixStep::kKept && od == kIn && oi == kIn;
              const bool forward =
                  keptInPlace || (step == FixStep::kKept && oldWhole) ? false : newWhole;
              const bool anyWhole =
                  newWhole || oldWhole ||
                  (normal && (od != kGone || nd != kGone) && (oi != kGone || ni != kGone));

              const RecoveryPlan plan = PlanRecovery(facts);

              if (!anyWhole) {
                EXPECT_EQ(plan.Outcome, Verdict::kRefuse);
                EXPECT_EQ(plan.Reason, Why::kNeitherWhole);
                EXPECT_TRUE(plan.Actions.empty());
                continue;
              }
              ASSERT_NE(plan.Outcome, Verdict::kRefuse) << static_cast<int>(plan.Reason);
              if (!normal) {
                if (plan.Moves()) {
                  EXPECT_EQ(plan.Outcome, forward ? Verdict::kForward : Verdict::kBack);
                } else {
                  EXPECT_EQ(plan.Outcome, Verdict::kCleanUp);
                }
              }
              EXPECT_TRUE(plan.RemoveRecord);
              Model model{facts.Names, step, toTrash};
              model.Carry(plan);
              if (::testing::Test::HasFatalFailure()) return;
              // Forward, what there was of the old pair (and the inputs do not keep) is in
              // the trash: the way back.
              if (toTrash && !normal && forward) {
                if (od != kGone) {
                  EXPECT_NE(model.Trashed & kOldData, 0u);
                }
                if (oi != kGone) {
                  EXPECT_NE(model.Trashed & kOldIndex, 0u);
                }
                trashedLayouts += model.Trashed != 0;
              }
              const unsigned data = normal ? kOldData | kNewData : forward ? kNewData : kOldData;
              const unsigned index = normal    ? kOldIndex | kNewIndex
                                     : forward ? kNewIndex
                                               : kOldIndex;
              EXPECT_TRUE(Holds(model.Names, Slot::kDataInput, data));
              EXPECT_TRUE(Holds(model.Names, Slot::kIndexInput, index));
              for (size_t i = 0; i < kSlotCount; ++i) {
                if (!IsInput(static_cast<Slot>(i))) {
                  EXPECT_EQ(model.Names[i].What, Kind::kAbsent) << "left under slot " << i;
                }
              }
            }
          }
        }
      }
    }
  }
  }
  EXPECT_GT(tried, 1500);
  EXPECT_GT(trashedLayouts, 100);
}

// The cases a tester found, and the rules they call for, each a row.
TEST(RecoveryPlanTest, TheRecordIsObeyedOnlyForThisUsersRunOfThisPair) {
  struct Case {
    const char* Name;
    RecoveryFacts Facts;
    Verdict Outcome;
    Why Reason;
  };
  RecoveryFacts base = FactsOf({kWork, kIn, kIn, kWork}, FixStep::kDataSwapped);
  RecoveryFacts typo = base;
  typo.SamePair = false;
  RecoveryFacts others = base;
  others.RecordOurs = false;
  others.RecordOwner = 1001;
  RecoveryFacts damaged = base;
  damaged.Record = FoundRecord::Kind::kDamaged;
  RecoveryFacts cutButBytes = base;
  cutButBytes.Record = FoundRecord::Kind::kNothing;
  RecoveryFacts cutClean;
  cutClean.Record = FoundRecord::Kind::kNothing;
  cutClean.At(Slot::kDataWork).What = Kind::kEmpty;
  RecoveryFacts othersCut = cutClean;
  othersCut.RecordOurs = false;
  // Another user's copy of the new data under the work name: no copy of ours.
  RecoveryFacts othersWork = FactsOf({kIn, kWork, kIn, kWork}, FixStep::kComplete);
  othersWork.At(Slot::kDataWork).Ours = false;  // its bytes the new data's: it vouches for nothing
  RecoveryFacts neither = FactsOf({kGone, kWork, kIn, kGone}, FixStep::kDataSwapped);
  RecoveryFacts unknownAtInput = FactsOf({kWork, kGone, kIn, kWork}, FixStep::kDataSwapped);
  unknownAtInput.At(Slot::kDataInput).What = Kind::kFile;  // somebody's
  // A scanner holds the old data under its work name: what it holds cannot be told.
  RecoveryFacts held = FactsOf({kWork, kIn, kGone, kIn}, FixStep::kSwapped);
  held.At(Slot::kDataWork) = NameFacts{};
  held.At(Slot::kDataWork).What = Kind::kHeld;
  const Case cases[] = {
      {"a typo: a record of another pair of these names", typo, Verdict::kOtherPair, Why::kNone},
      {"a file another program holds", held, Verdict::kRefuse, Why::kHeld},
      {"another user's record", others, Verdict::kRefuse, Why::kOthersRecord},
      {"a damaged record between the swaps", damaged, Verdict::kRefuse, Why::kDamagedRecord},
      {"a record cut in its first entry beside files with bytes", cutButBytes, Verdict::kRefuse,
       Why::kDamagedRecord},
      {"a record cut in its first entry beside empty work files", cutClean, Verdict::kCleanUp,
       Why::kNone},
      {"another user's record cut in its first entry", othersCut, Verdict::kNothing, Why::kNone},
      {"another user's file under the work name", othersWork, Verdict::kCleanUp, Why::kNone},
      {"neither pair whole", neither, Verdict::kRefuse, Why::kNeitherWhole},
      {"somebody's file under the data's name", unknownAtInput, Verdict::kRefuse,
       Why::kUnknownAtInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RecoveryPlan plan = PlanRecovery(c.Facts);
    EXPECT_EQ(plan.Outcome, c.Outcome);
    EXPECT_EQ(plan.Reason, c.Reason);
    for (const RecoveryAction& a : plan.Actions) {
      EXPECT_TRUE(c.Facts.At(a.From).Ours) << "acts on another user's file";
    }
  }
}

// Exact plans where the order or the kind of an action is the point.
TEST(RecoveryPlanTest, PlansWhereTheActionsAreThePoint) {
  struct Case {
    const char* Name;
    RecoveryFacts Facts;
    std::vector<RecoveryAction> Actions;
  };
  // A pair already in normal form, cut inside the first rename of its swap
  // (exFAT): the data lies only under its work name, holding both contents.
  // It is the only copy of either, so it is copied in, never renamed.
  const RecoveryFacts onlyCopyBothTags =
      FactsOf({kWork, kWork, kIn, kWork}, FixStep::kComplete, true);
  RecoveryFacts onlyCopy = onlyCopyBothTags;
  onlyCopy.At(Slot::kDataWork).Holds = kOldData | kNewData;
  // A run that kept both inputs (its copies left): the inputs are never
  // touched, the copies go.
  const RecoveryFacts kept = FactsOf({kIn, kWork, kIn, kWork}, FixStep::kKept);
  // Replaced, then the user edited the pair: only the old pair's removal is
  // finished; the new copies stay.
  RecoveryFacts edited = FactsOf({kWork, kGone, kSwap, kGone}, FixStep::kSwapped);
  edited.At(Slot::kDataInput).What = Kind::kFile;
  edited.At(Slot::kIndexInput).What = Kind::kFile;
  // A run cut during its copy: its own partial copy goes, a look-alike stays.
  RecoveryFacts copying;
  copying.Record = FoundRecord::Kind::kRecord;
  copying.Recorded.Step = FixStep::kCopying;
  copying.At(Slot::kDataInput).What = Kind::kFile;
  copying.At(Slot::kIndexInput).What = Kind::kFile;
  copying.At(Slot::kDataWork).What = Kind::kFile;
  copying.At(Slot::kDataWork).CutShort = true;
  copying.At(Slot::kIndexWork).What = Kind::kFile;  // a backup under the recycled number
  // An empty file under the name the new data goes to gives way to it.
  RecoveryFacts emptyInTheWay = FactsOf({kSwap, kWork, kWork, kIn}, FixStep::kDataSwapped);
  emptyInTheWay.At(Slot::kDataInput).What = Kind::kEmpty;
  // The only copy left under the copy name (a copy cut before it was renamed
  // in, its source lost since): copied in through a free work name, never
  // renamed, since a rename on exFAT is two writes.
  RecoveryFacts underCopy = FactsOf({kGone, kGone, kIn, kIn}, FixStep::kComplete, true);
  underCopy.At(Slot::kDataCopy).What = Kind::kFile;
  underCopy.At(Slot::kDataCopy).Holds = kOldData | kNewData;
  const Case cases[] = {
      {"the only copy under the copy name",
       underCopy,
       {{Act::kCopy, Slot::kDataCopy, Slot::kDataInput, Slot::kDataWork, kOldData | kNewData}}},
      {"an empty file where the new data goes",
       emptyInTheWay,
       {{Act::kRemove, Slot::kDataInput, Slot::kDataInput, Slot::kDataInput, 0},
        {Act::kRename, Slot::kDataWork, Slot::kDataInput, Slot::kDataInput, kNewData},
        {Act::kRemove, Slot::kDataSwap, Slot::kDataInput, Slot::kDataInput, kOldData},
        {Act::kRemove, Slot::kIndexWork, Slot::kDataInput, Slot::kDataInput, kOldIndex}}},
      {"the only copy, carrying both contents",
       onlyCopy,
       {{Act::kCopy, Slot::kDataWork, Slot::kDataInput, Slot::kDataCopy, kOldData | kNewData},
        {Act::kRemove, Slot::kIndexWork, Slot::kDataInput, Slot::kDataInput,
         kOldIndex | kNewIndex}}},
      {"a kept record",
       kept,
       {{Act::kRemove, Slot::kDataWork, Slot::kDataInput, Slot::kDataInput, kNewData},
        {Act::kRemove, Slot::kIndexWork, Slot::kDataInput, Slot::kDataInput, kNewIndex}}},
      {"a completed replacement, the pair edited since",
       edited,
       {{Act::kRemove, Slot::kDataWork, Slot::kDataInput, Slot::kDataInput, kOldData},
        {Act::kRemove, Slot::kIndexSwap, Slot::kDataInput, Slot::kDataInput, kOldIndex}}},
      {"cut during the copy",
       copying,
       {{Act::kRemove, Slot::kDataWork, Slot::kDataInput, Slot::kDataInput, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RecoveryPlan plan = PlanRecovery(c.Facts);
    EXPECT_EQ(plan.Actions, c.Actions);
    EXPECT_TRUE(plan.RemoveRecord);
  }
}

// The journal moves only along the table's rows.
TEST(RecoveryPlanTest, TheJournalRefusesEveryStepNotInTheTable) {
  const FixStep steps[] = {FixStep::kNone,    FixStep::kCopying, FixStep::kComplete,
                           FixStep::kDataSwapped, FixStep::kSwapped, FixStep::kKept,
                           FixStep::kTrashed};
  struct Allowed {
    FixStep From, To;
  };
  const Allowed allowed[] = {
      {FixStep::kNone, FixStep::kCopying},         {FixStep::kCopying, FixStep::kComplete},
      {FixStep::kComplete, FixStep::kDataSwapped}, {FixStep::kComplete, FixStep::kKept},
      {FixStep::kDataSwapped, FixStep::kSwapped},  {FixStep::kDataSwapped, FixStep::kKept},
      {FixStep::kSwapped, FixStep::kTrashed},
  };
  for (FixStep from : steps) {
    for (FixStep to : steps) {
      bool want = to == FixStep::kNone && from != FixStep::kNone;
      for (const Allowed& a : allowed) want = want || (a.From == from && a.To == to);
      EXPECT_EQ(MayFollow(from, to), want) << StepName(from) << " -> " << StepName(to);
    }
  }
  EXPECT_FALSE(MayFollow(FixStep::kCopying, static_cast<FixStep>(1)));  // no step of this version

  TempDir dir;
  Journal journal(dir.File("record"), Env::Default());
  IntentRecord record;
  record.Step = FixStep::kComplete;
  EXPECT_THROW(journal.Advance(record), std::logic_error);
  record.Step = FixStep::kCopying;
  journal.Advance(record);
  record.Step = FixStep::kSwapped;
  EXPECT_THROW(journal.Advance(record), std::logic_error);
  EXPECT_EQ(journal.Step(), FixStep::kCopying);
  journal.Remove();
  EXPECT_FALSE(Env::Default().IdentityOf(dir.File("record")));
}

}  // namespace
