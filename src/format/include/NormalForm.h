#pragma once

#include <cstddef>
#include <cstdint>

#include "StaticsIndexEntry.h"

// Rewrites the encoded entry at bytes, decoded as entry, into its normal form
// with its block, if it is in use, at offset: an in-use entry keeps its length
// and Trailer and takes offset; any other becomes empty (both fields
// kEmptyMarker) and keeps its Trailer. Only the bytes that change are written.
inline void EncodeNormalForm(uint8_t* bytes, const StaticsIndexEntry& entry, uint32_t offset) {
  if (entry.IsInUse()) {
    SetEntryBlockOffset(bytes, offset);
  } else {
    MakeEntryEmpty(bytes);
  }
}

// Walks the count encoded entries at entries in order, calling
// visit(n, entry, offset) for each: entry is entry n decoded, offset the place
// the normal form gives its block when it is in use, the sum of the lengths of
// the in-use entries before it. The sum is 64 bits wide, so that one past
// 32-bit offsets shows (see PackedSizeTooLarge). visit returns false to stop
// the walk there. Returns the sum of the lengths of every in-use entry walked.
template <class Visit>
uint64_t WalkNormalForm(const uint8_t* entries, size_t count, Visit&& visit) {
  uint64_t packed = 0;
  for (size_t n = 0; n < count; ++n) {
    const auto entry = StaticsIndexEntry::Decode(entries + n * kEntrySize);
    if (!visit(static_cast<uint32_t>(n), entry, packed)) break;
    if (entry.IsInUse()) packed += entry.BlockLength;
  }
  return packed;
}
