#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "IntentRecord.h"

// The recovery's decision, as a pure function of what a run recorded and what
// each of the pair's names holds now: which way to go and the actions, in
// order, each with the content it expects to find. InterruptedFix looks (the
// I/O that fills RecoveryFacts), plans, and carries the plan out, checking
// each action's precondition again at the moment it acts; --check prints the
// same plan.

// The recorded contents, as bits: one file may hold two of them (a pair
// already in normal form is its own restructured pair).
enum Content : unsigned { kOldData = 1, kOldIndex = 2, kNewData = 4, kNewIndex = 8 };

// The names of a pair a recovery looks at (see PairNames), data then index.
enum class Slot : uint8_t {
  kDataInput,
  kDataWork,
  kDataSwap,
  kDataCopy,
  kIndexInput,
  kIndexWork,
  kIndexSwap,
  kIndexCopy,
};
inline constexpr size_t kSlotCount = 8;
inline constexpr bool IsDataSlot(Slot s) { return s <= Slot::kDataCopy; }
inline constexpr bool IsInput(Slot s) { return s == Slot::kDataInput || s == Slot::kIndexInput; }

// What one name holds.
struct NameFacts {
  enum class Kind : uint8_t {
    kAbsent,  // nothing
    kEmpty,   // an empty regular file
    kFile,    // a regular file with bytes
    kOther,   // a directory, a link, a FIFO or a device
    kHeld,    // a regular file that another program holds: what it holds cannot be told
  };
  Kind What = Kind::kAbsent;
  bool Ours = true;  // it belongs to the user who runs the recovery
  uint32_t Owner = 0;
  uint64_t Size = 0;
  // The recorded contents of its family (data or index) it holds, by size and
  // hash; only for a file that is ours or under an input name.
  unsigned Holds = 0;
  // While copying: the run's own copy in progress, known by its file number,
  // its owner and its bytes (a start of what the run writes). Later, under a
  // work, swap or copy name: the start of a recorded content that another name
  // holds whole, cut short (a copy the recovery was writing).
  bool CutShort = false;
};

struct RecoveryFacts {
  FoundRecord::Kind Record = FoundRecord::Kind::kNone;
  bool RecordOurs = true;
  uint32_t RecordOwner = 0;
  IntentRecord Recorded;  // when Record is kRecord
  bool SamePair = true;   // the pair asked for is the pair recorded
  std::array<NameFacts, kSlotCount> Names{};

  NameFacts& At(Slot s) { return Names[static_cast<size_t>(s)]; }
  const NameFacts& At(Slot s) const { return Names[static_cast<size_t>(s)]; }
};

struct RecoveryAction {
  enum class Kind : uint8_t {
    kRename,  // From to the free name To
    kCopy,    // From copied under the free name Via, synced, renamed to To; From removed
    kRemove,  // From removed
    kTrash,   // From moved to the trash, to be restored as its family's input (the run's
              // record asked for the trash); removed where its drive has none
  };
  Kind What = Kind::kRemove;
  Slot From = Slot::kDataInput, To = Slot::kDataInput;
  Slot Via = Slot::kDataInput;  // for kCopy: the family's copy name, or for a file under it
                                // a free work or swap name
  // What From must still hold when the action is made: these contents, or
  // (0) the file it held when looked at, unchanged.
  unsigned Expect = 0;
  friend bool operator==(const RecoveryAction&, const RecoveryAction&) = default;
};

struct RecoveryPlan {
  enum class Verdict : uint8_t {
    kNothing,    // no record: nothing of a run to recover
    kForward,    // the restructured pair goes in
    kBack,       // the old pair goes back
    kCleanUp,    // only removals: a run's leftovers the record vouches for
    kOtherPair,  // the record is of another pair of these names: Fix that pair
    kRefuse,     // nothing can be done safely: Why, at Where
  };
  enum class Why : uint8_t {
    kNone,
    kDamagedRecord,   // the record's name holds bytes that are no whole entry
    kOthersRecord,    // the record belongs to another user
    kNeitherWhole,    // neither the old pair nor its restructured copy is whole
    kUnknownAtInput,  // an input name holds a file the record does not know (Where)
    kNameTaken,       // a name a move needs holds a file the record does not know (Where)
    kHeld,            // another program holds a file under one of the names (Where)
  };
  Verdict Outcome = Verdict::kNothing;
  Why Reason = Why::kNone;
  Slot Where = Slot::kDataInput;
  std::vector<RecoveryAction> Actions;
  bool RemoveRecord = false;  // last, once every action is durable

  // Whether a name changes before the pair is whole again (the pair is half
  // replaced), as against removals and moves to the trash only.
  bool Moves() const;
};

RecoveryPlan PlanRecovery(const RecoveryFacts& facts);
