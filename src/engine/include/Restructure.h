#pragma once

#include <cstdint>
#include <string>

#include "RestructureObserver.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"
#include "StopToken.h"

// The file layer, for tests and the CLI; a caller without one never needs it.
class Env;

// Rewrites the pair named by paths into the normal form (the blocks of the
// in-use entries packed in index order from offset 0; every other entry an
// empty marker, each entry's Trailer kept) and puts the new pair in place of
// the old one.
//
// A run of this pair that was stopped while it put its new pair in place is
// found from the files and finished first, and said so through ShowStatus.
// A missing input is reported through observer.ShowStatus and ends the run
// with nothing touched. Every other failure is an exception (derived from
// Exception) that carries the user's message, and "Ready" is shown only after
// both new files are durably in place. The four files stay held to the end;
// each new file is swapped with its input, and the old pair stays whole until
// the new one is in place. A failure before the swaps, an input changed by
// another program included, leaves both inputs as they were and removes the
// incomplete work files (but for an empty work data file when the work index
// cannot be created); a ReplaceError says which file holds which part of
// each pair. A stop requested before the swaps (at the latest while the new
// files are made durable) removes the work files and returns without "Ready";
// one requested later does not stop the run, which completes or undoes the
// replacement: the caller acts on it afterwards.
//
// An input that is a symbolic link is followed: the pair is restructured
// where its target lies, the work files beside the target, and the link stays
// a link. A pair already in normal form is read and verified (its index is
// normal, its data exactly as long as its blocks), the gauge run through its
// entries, and "Ready" shown without writing, swapping or removing anything.
// With RunOptions::Trash the old pair goes to the trash of its drive instead
// of being removed (see MoveToTrash), a step of the record of its own; where
// the drive has none, it is removed, and the status after "Ready" says so.
//
// The outcome tells the caller how a run that raised nothing ended, so that
// no caller reads it from the status texts.
enum class RunOutcome {
  kReplaced,       // the new pair is durably in place, and "Ready" was shown
  kAlreadyNormal,  // the pair was in normal form: nothing was written, and "Ready" was shown
  kInputMissing,   // an input does not exist or is a folder (shown); nothing was touched
  kStopped,        // a stop came before the swaps; the work files are gone
};
RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer);

// The same run, stopped early when stop is requested (see above): what the
// programs call, with a token their signal handlers set.
RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer,
                       const StopToken& stop);

// How a run is asked to go.
struct RunOptions {
  // The entries the index holds (at most kMaxEntryCount); an index of another
  // length is refused, naming the count it holds.
  uint32_t EntryCount = kEntryCount;
  // The old pair to the trash of its drive, rather than removed.
  bool Trash = false;
};

// What a run that raised nothing did.
struct RunResult {
  RunOutcome Outcome = RunOutcome::kStopped;
  // Both files' bytes before the run (after the recovery of an interrupted
  // one) and after it: the same for a pair already in normal form; 0 when the
  // run stopped or an input is missing.
  uint64_t SizeBefore = 0, SizeAfter = 0;
  // With RunOptions::Trash: where each old file went in the trash ("" for one
  // removed), and whether its drive had no trash for it.
  std::string DataTrashed, IndexTrashed;
  bool RemovedForWantOfATrash = false;
};

// The same run with options, what the programs call with a token their
// signal handlers set.
RunResult Restructure(const StaticsPaths& paths, RestructureObserver& observer,
                      const RunOptions& options, const StopToken& stop);

// The same run over another file layer, for tests and fuzzing. The programs
// always use Env::Default().
RunResult Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                      const RunOptions& options, const StopToken& stop = StopToken());
RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                       uint32_t entryCount = kEntryCount, const StopToken& stop = StopToken());

// The first step of a run, shared with the check: shows "File : <path> does
// not exist" for each input that names nothing, and "File : <path> is a
// folder" for one that names a folder, the index's text after the data's.
// True when either is missing or a folder. Never throws.
bool ReportMissingInputs(const StaticsPaths& paths, RestructureObserver& observer, Env& env);
