#pragma once

#include <cstdint>
#include <vector>

#include "Env.h"

// The first entryCount entries of index, read whole from where the file
// stands (its start, for a file just opened): entryCount * kEntrySize bytes,
// or fewer when the file is shorter (a partial entry at its end included).
// Throws FileReadError when a read fails.
std::vector<uint8_t> ReadEntries(InputFile& index, uint32_t entryCount);
