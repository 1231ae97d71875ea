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
  // The pair is in normal form already: a run reads it and writes nothing, so
  // the steps that concern only what a run writes are not taken.
  bool InNormalForm = false;
};

// Whether the data and index paths name one file (one device and file number,
// both existing): what the run refuses first, and the check reads once.
bool OneFileTwice(const StaticsPaths& paths, Env& env);

// The first refusal: two names of one file, which the run's own hold on the
// first would keep the second open out of. Throws FileOpenError naming the
// index, with the cause. Called before either input is opened.
void RefuseOneFileTwice(const StaticsPaths& paths, Env& env);

// The one sequence of refusals, shared by the run and the check (the entries
// read with ReadIndexBytes and planned): throws the first refusal a run meets before it
// writes anything, in the run's order, and otherwise returns the work paths.
// Nothing is written or created. The steps, each checking one thing, are the
// rows of kSteps in RunRefusals.cpp, in that order; for a pair in normal form
// only those of its names and its entries.
StaticsPaths RefuseBeforeWriting(const PairAsRead& pair, Env& env);

// What each step of RefuseBeforeWriting refuses, in the run's order, in the
// words of the manual page (which a test holds to them).
std::vector<std::string> RefusalOrder();
