#include "IndexEntries.h"

#include <algorithm>

#include "MemoryPages.h"
#include "StaticsIndexEntry.h"

IndexBytes ReadIndexBytes(InputFile& index, uint32_t entryCount) {
  const auto wanted =
      static_cast<size_t>(std::min<uint64_t>(uint64_t{entryCount} * kEntrySize, index.Size()));
  IndexBytes bytes = IndexBytes::ForOverwrite(wanted);
  // Backed in one call: the read would otherwise fault in each page in turn.
  BackPagesNow(bytes.Bytes.get(), wanted);
  size_t have = 0;
  while (have < wanted) {
    const size_t got = index.ReadAt(have, bytes.Bytes.get() + have, wanted - have);
    if (got == 0) break;
    have += got;
  }
  bytes.Size = have;
  return bytes;
}
