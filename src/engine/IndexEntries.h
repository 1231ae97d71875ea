#pragma once

#include <cstdint>
#include <vector>

#include "Env.h"
#include "NormalFormPlan.h"

// The first entryCount entries of index, read whole from its start:
// entryCount * kEntrySize bytes, or fewer when the file is shorter (a partial
// entry at its end included). Moves no position. Throws FileReadError when a
// read fails.
IndexBytes ReadIndexBytes(InputFile& index, uint32_t entryCount);
