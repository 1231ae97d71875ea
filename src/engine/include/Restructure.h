#pragma once

#include <cstdint>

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
// The outcome tells the caller how a run that raised nothing ended, so that
// no caller reads it from the status texts.
enum class RunOutcome {
  kReplaced,      // the new pair is durably in place, and "Ready" was shown
  kInputMissing,  // an input does not exist (shown); nothing was touched
  kStopped,       // a stop came before the swaps; the work files are gone
};
RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer);

// The same run, stopped early when stop is requested (see above): what the
// programs call, with a token their signal handlers set.
RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer,
                       const StopToken& stop);

// The same run over another file layer and entry count, for tests and fuzzing.
// The programs always use Env::Default() and kEntryCount.
RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                       uint32_t entryCount = kEntryCount, const StopToken& stop = StopToken());

// The first step of a run, shared with the check: shows "File : <path> does
// not exist" for each input that does not name an existing file (a directory
// does not count), the index's text after the data's. True when either is
// missing. Never throws.
bool ReportMissingInputs(const StaticsPaths& paths, RestructureObserver& observer, Env& env);
