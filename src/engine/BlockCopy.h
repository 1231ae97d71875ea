#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BackgroundFlush.h"
#include "Env.h"
#include "RestructureObserver.h"
#include "StopToken.h"

// Rewrites entries (the index read whole) in place into the normal form and
// writes the pair: every block of an in-use entry, taken from the data input
// in entry order, appended to workData, and the entries appended to workIndex
// after the blocks they describe, so that both files only grow by appending.
// Each full write buffer is handed to flush. Steps the observer once per entry,
// before the entry is copied. Looks at stop before each entry: false when it
// was requested, the work files then incomplete; true when all is written.
// Throws EReadError when the data input cannot be read or shrank (a fault on
// the mapped bytes included) and EWriteError when a work file cannot be
// written; whatever the observer throws passes through.
bool CopyBlocks(std::vector<uint8_t>& entries, InputFile& data, const std::string& dataPath,
                OutputFile& workData, OutputFile& workIndex, BackgroundFlush& flush,
                RestructureObserver& observer, const StopToken& stop);
