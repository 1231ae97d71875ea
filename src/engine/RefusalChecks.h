#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "StaticsPaths.h"

// Checks a run makes before it writes anything, which the steps of
// RunRefusals (and the check, through them) call so that both give the same
// refusal. Each throws the exception the run raises, and returns when the run
// may go on.

// The index's whole entries are not entryCount, fewer or more
// (StaticsFormatError::CountMismatch, naming how many it holds); or past
// them a partial entry is left whose two fields are there and name a block,
// which a Fix would drop (StaticsFormatError::InUseBeyond). A partial entry
// that names no block is dropped without loss. Reads at most that partial
// entry, without moving the index's position.
void RefuseOtherEntryCount(InputFile& index, const std::string& indexPath, uint32_t entryCount);

// A file under a work or swap name (or the record's) that is not this
// program's own. Without a record of a Fix in progress (which the recovery
// has acted on by the time a run gets here) a run writes over such a name
// only when nothing or an empty regular file is there; anything else, and
// anything that is no regular file, is in the way: FileInTheWay(path). The
// check, which removes nothing, names the files the recovery would remove in
// removedFirst.
void RefuseFileInTheWay(const std::string& path, Env& env,
                        const std::vector<std::string>& removedFirst = {});

// Whether a run may write over what is under path without a record that
// names it: nothing, or an empty regular file of the user's that no other
// program holds. Without the record of a Fix in progress nothing else there is
// this program's own, however it looks (a copy of the pair made by hand, or
// one still being written, looks like a run's work). The one rule for it: the
// refusals, the check's list of files written over and the run's removal of
// empty swap files all ask it.
bool MayWriteOver(const std::string& path, Env& env);

// The refusal for a name whose file a run must not write over.
FileCreateError FileInTheWay(const std::string& path);
