#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "StaticsPaths.h"

// Refusals a run meets before it writes anything, each a step of its own so
// that the check can give the same refusal in the run's order. Each throws
// the exception the run raises, and returns when the run may go on.

// The index holds entries past the first entryCount of which at least one is
// in use: a Fix would drop the blocks they name. A partial entry at the end
// counts as one when both its fields are there. Throws StaticsFormatError
// naming the index and how many such entries there are. Later entries that
// are all empty are dropped without loss. Reads the index beyond the count in
// pieces, without moving its position.
void RefuseInUseEntriesBeyond(InputFile& index, const std::string& indexPath, uint32_t entryCount);

// What a run writes under a name: its copy of the data or of the index, or
// (a swap name) an old file passing through.
enum class WrittenName { kWorkData, kWorkIndex, kSwap };

// A file under a work or swap name that no run of this pair made. A run
// writes over such a name only when it holds nothing or this program's own
// work: an empty regular file, or under a work name a prefix of the normal
// form the inputs give (what a run stopped during the copy leaves, up to a
// complete copy). Anything else there, and anything that is no regular file,
// is in the way: FileInTheWay(path). Files the recovery accounts for are gone
// by the time a run gets here; the check, which removes nothing, names them
// in removedFirst. Reads the inputs without moving their positions.
void RefuseFileInTheWay(const std::string& path, WrittenName what, InputFile& data,
                        InputFile& index, uint32_t entryCount, Env& env,
                        const std::vector<std::string>& removedFirst = {});

// The refusal for a name whose file a run must not write over.
FileCreateError FileInTheWay(const std::string& path);
