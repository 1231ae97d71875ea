#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Env.h"
#include "NormalFormPlan.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

// What a run has read of a pair when it decides whether to write anything.
struct PairAsRead {
  StaticsPaths Inputs;
  // The plan of the entries read from the start of the index (at most
  // EntryCount, fewer when the index is short) against the data input's size.
  const NormalFormPlan* Plan = nullptr;
  uint32_t EntryCount = kEntryCount;
  // The opened inputs, read without moving their positions: what lies past
  // the count, and what a file under a work name is compared with.
  InputFile* Data = nullptr;
  InputFile* Index = nullptr;
  // Files of an old pair that a Fix removes before it gets here (the check
  // removes nothing): not in its way.
  std::vector<std::string> RemovedFirst;
};

// The first refusal: two names of one file, which the run's own hold on the
// first would keep the second open out of. Throws FileOpenError naming the
// index, with the cause. Called before either input is opened.
void RefuseOneFileTwice(const StaticsPaths& paths, Env& env);

// The one sequence of refusals, shared by the Fix and the check (the entries
// read with ReadIndexBytes): throws the first refusal a run meets before it
// writes anything, in the run's order,
// and otherwise returns the work paths. Nothing is written or created. Each
// step checks one thing:
//  1. one file given twice (RefuseOneFileTwice);
//  2. a path too short for a work path: "Range check error";
//  3. a name the run writes reaching an input or another such name
//     (WorkNameClash): "Cannot create file %s";
//  4. an index of fewer entries than the count;
//  5. an entry past the end of the data file, or data beyond 32-bit offsets;
//  6. an entry in use past the count, whose block a Fix would drop
//     (RefuseInUseEntriesBeyond);
//  7. an input without write bits, which the run could not replace;
//  8. an input in a folder that lets only a file's owner rename it (a sticky
//     directory) when this process owns neither the input nor the folder:
//     the run could not replace it either;
//  9. a work file that could not be created: a file under its name that is
//     not the program's own (RefuseFileInTheWay), a directory, a symbolic link or
//     another special file under its name, or a name the system would not
//     let this process create ("Cannot create file %s" with the cause); then
//     a file under a swap name that is not the program's own.
StaticsPaths RefuseBeforeWriting(const PairAsRead& pair, Env& env);
