#pragma once

#include <cstdint>

#include "platform/Env.h"
#include "statics/RestructureObserver.h"
#include "statics/StaticsIndexEntry.h"
#include "statics/StaticsPaths.h"

// Rewrites the pair named by paths into the normal form (the blocks of the
// in-use entries packed in index order from offset 0; every other entry an
// empty marker, each entry's Trailer kept) and puts the new pair in place of
// the old one.
//
// A missing input is reported through observer.ShowStatus and ends the run
// with nothing touched. Every other failure is an exception (derived from
// Exception) that carries the user's message, and "Ready" is shown only after
// both new files are durably in place. Before the replacement starts, a
// failure leaves both inputs as they were and removes the incomplete work
// files (but for an empty work data file when the work index cannot be
// created); a ReplaceError says which file holds which part of the pair.
void Restructure(const StaticsPaths& paths, RestructureObserver& observer);

// The same run over another file layer and entry count, for tests and fuzzing.
// The program always uses Env::Default() and kEntryCount.
void Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                 uint32_t entryCount = kEntryCount);

// The first step of a run, shared with the check: shows "File : <path> does
// not exist" for each input that does not name an existing file (a directory
// does not count), the index's text after the data's. True when either is
// missing. Never throws.
bool ReportMissingInputs(const StaticsPaths& paths, RestructureObserver& observer, Env& env);
