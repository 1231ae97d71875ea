#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "StaticsPaths.h"

// The one place that owns the states of a pair's replacement. A run records
// each step in its record (see IntentRecord.h) once what the step says is
// durable; the recovery decides from the last one (see RecoveryPlan.h). Every
// transition a record makes is a row below: Journal refuses any other, as a
// pager asserts its state changes.
//
//   (no record) --run--> kCopying --run--> kComplete --run--> kDataSwapped --run--> kSwapped
//        ^                   |                 |   \               |     \          |    |
//        |                   |                 |    +--> kKept <---+      \         | kTrashed
//        +-------------------+-----------------+---------+--------+-------+---------+----+
//                      (the record removed: by the run, or by the recovery)
enum class FixStep : uint32_t {
  kNone = 0,         // no record
  kCopying = 2,      // the work files made, empty, named by identity, with their planned sizes
  kComplete = 3,     // both copies complete and synced, with the size and hash of all four files
  kDataSwapped = 4,  // the data's swap durable; the index's may follow
  kSwapped = 5,      // both swaps durable and the old pair looked at: it is being removed
  kKept = 6,         // both inputs kept, the complete copies left under the work names
  kTrashed = 7,      // the old pair moved to the trash (its place in the record)
};

// One step: what is durable once it is recorded, which steps may follow it,
// and who writes it. A step not in the table is no step.
struct StepRule {
  FixStep Step;
  const char* Durable;
  std::array<FixStep, 3> Next;  // kNone (the record removed) always may; unused slots repeat it
  const char* WrittenBy;
};

inline constexpr StepRule kReplacementSteps[] = {
    {FixStep::kNone,
     "nothing of a run: no file under a work, swap, copy or record name is ours",
     {FixStep::kCopying, FixStep::kNone, FixStep::kNone},
     "the run, once its refusals passed"},
    {FixStep::kCopying,
     "the record and both work files, empty, with their names; the work files' identities and "
     "the sizes they will reach",
     {FixStep::kComplete, FixStep::kNone, FixStep::kNone},
     "the run, before its first write"},
    {FixStep::kComplete,
     "both copies whole; the size and hash of the old data, the old index, the new data and the "
     "new index",
     {FixStep::kDataSwapped, FixStep::kKept, FixStep::kNone},
     "the run, after its final syncs"},
    {FixStep::kDataSwapped,
     "the data's swap with its work file",
     {FixStep::kSwapped, FixStep::kKept, FixStep::kNone},
     "the run, after the directory sync that follows the data's swap"},
    {FixStep::kSwapped,
     "both swaps; the last look at the old pair passed",
     {FixStep::kTrashed, FixStep::kNone, FixStep::kNone},
     "the run, before it removes the old pair or moves it to the trash"},
    {FixStep::kTrashed,
     "the old pair in the trash, where the record says",
     {FixStep::kNone, FixStep::kNone, FixStep::kNone},
     "the run, once its moves to the trash are durable"},
    {FixStep::kKept,
     "both inputs as they were; the copies under the work names",
     {FixStep::kNone, FixStep::kNone, FixStep::kNone},
     "the run, when it keeps both inputs after its copies were complete"},
};

// The row of step, or nullptr for a value that is no step.
const StepRule* RuleOf(FixStep step);

// Whether a record at from may be followed by to (kNone: the record removed).
bool MayFollow(FixStep from, FixStep to);

// The step in words, for messages and tests.
const char* StepName(FixStep step);

// Every name a run, the check and the recovery use for one pair, worked out
// once from the inputs as the file system spells them (StoredPaths).
struct PairNames {
  StaticsPaths Inputs;  // the pair itself
  StaticsPaths Work;    // the new files while they are written: the last three characters "org"
  StaticsPaths Swap;    // where a swap in three renames parks an input: the work name + ".swap"
  StaticsPaths Copy;    // where the recovery copies an only copy: the work name + ".tarnwick-copy"
  std::string Record;   // the run's record, beside the data: its work name + ".tarnwick-intent"
};

// Throws PathTooShortError for an input of fewer than three characters.
PairNames NamesOfPair(const StaticsPaths& stored);
