#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

// The file layer, for tests and the CLI; a caller without one never needs it.
class Env;

// What a look at a pair finds, without changing it. "Entry" means one of the
// first entryCount entries of the index (fewer when the index is short);
// "range" means the bytes [BlockOffset, BlockOffset + BlockLength) of an
// in-use entry, taken as the entry states them, whether the data file holds
// them or not.
struct PairCheck {
  // The order is the order of the report's verdict table.
  enum class Verdict {
    kNormal,   // the pair is in normal form; a Fix would write the same bytes
    kRewrite,  // a Fix would succeed and change the pair
    kRefuse,   // a Fix would stop with Reason and change nothing
  };

  // The entries a run handles (entryCount).
  uint32_t EntryCount = kEntryCount;
  // Whole 12-byte entries read from the index, at most entryCount.
  uint32_t EntriesRead = 0;
  // Entries that pass the in-use rule.
  uint32_t EntriesInUse = 0;
  // Empty entries whose bytes 0-7 are already all 0xFF.
  uint32_t EmptyNormal = 0;
  // Empty entries not in normal form, by the first test of the in-use rule
  // they fail: BlockLength 0; else BlockOffset kEmptyMarker; else BlockLength
  // kEmptyMarker. Each such entry counts in exactly one of the three.
  uint32_t EmptyLengthZero = 0;
  uint32_t EmptyOffsetMarker = 0;
  uint32_t EmptyLengthMarker = 0;
  // In-use entries whose BlockOffset differs from the offset the normal form
  // gives them (the sum of the lengths of the in-use entries before them).
  uint32_t EntriesOutOfPlace = 0;
  // In-use entries whose range ends past the end of the data file, and the
  // numbers (from 0) of the first kPastEndListed of them.
  uint32_t EntriesPastEnd = 0;
  std::vector<uint32_t> FirstEntriesPastEnd;
  // In-use entries whose range is exactly the range of at least one other
  // in-use entry (two entries naming one block count 2).
  uint32_t EntriesSharingBlock = 0;
  // In-use entries whose range intersects the range of another in-use entry
  // that is not the same range (a shared block alone does not count).
  uint32_t EntriesOverlapping = 0;
  // Bytes of the data file that no range covers: what a Fix discards (the
  // old pair keeps them only until it is removed, or the trash is emptied).
  uint64_t UnreferencedBytes = 0;
  // Entries the index holds after the first entryCount, a partial entry at
  // its end counting as one; a Fix refuses whole ones (the index's count is
  // another), and drops a partial one that names no block.
  uint64_t EntriesBeyond = 0;
  // The size of the data file now, and the size a Fix would give it (the sum
  // of the in-use lengths).
  uint64_t DataSize = 0;
  uint64_t DataSizeAfterFix = 0;

  // The files a Fix removes before anything else: what an interrupted Fix
  // left, known from its record (removedFirst below), the record last.
  std::vector<std::string> RemovedFirst;
  // Empty files under the names a Fix writes (its work and swap names and
  // its record's), which it writes over or removes: the only files there it
  // takes as its own without a record.
  std::vector<std::string> WrittenOver;

  Verdict Outcome = Verdict::kNormal;
  // For Refuse: the message the run would raise, word for word.
  std::string Reason;
};

// How many entry numbers FirstEntriesPastEnd keeps.
inline constexpr size_t kPastEndListed = 5;

// Looks at the pair named by paths and tells what a Fix would do with it.
// Opens both inputs not shared, as a run does (one file given under both
// names is opened once and read as both), reads the index whole and plans it,
// as a run does, and never reads the data file (only its size); writes and
// creates nothing. Memory grows with the entry count only: 16 bytes per entry
// and 8 more per in-use entry.
//
// The inputs must exist (see ReportMissingInputs). Throws FileOpenError when an
// input cannot be opened and FileReadError when reading the index fails. A
// refusal is no exception: it is the verdict.
//
// The verdict is the first refusal a run would meet (a pair in normal form
// too, whose Fix meets the same names), else Normal or Rewrite, from the same
// sequence the run uses (RefuseBeforeWriting), word for word. What only
// writing would show (a full disk, a file held by another program under a
// work name) is not foreseen.
//
// removedFirst names the files of an old pair that a Fix removes before it
// starts (see FindInterruptedFix); they are not in its way.
PairCheck CheckPair(const StaticsPaths& paths, Env& env, uint32_t entryCount = kEntryCount,
                    const std::vector<std::string>& removedFirst = {});
