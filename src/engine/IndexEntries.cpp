/*
 * Loads the index's leading entries into one buffer sized before reading, then reports only the
 * bytes that arrived.
 */
#include "IndexEntries.h"

#include <algorithm>

#include "MemoryPages.h"
#include "StaticsIndexEntry.h"

IndexBytes ReadIndexBytes(InputFile& index, uint32_t entryCount) {
  // Multiplied in 64 bits, so a large count cannot wrap.
  const auto wanted =
      static_cast<size_t>(std::min<uint64_t>(uint64_t{entryCount} * kEntrySize, index.Size()));
  // Backed at once: the read would otherwise fault in each page in turn.
  IndexBytes bytes;
  if (void* backed = AllocateBacked(wanted)) {
    // The deleter carries the allocated size itself, since Size may end up smaller after a short
    // read.
    bytes.Bytes = std::unique_ptr<uint8_t[], IndexBytesRelease>(
        static_cast<uint8_t*>(backed),
        {[](uint8_t* buffer, size_t size) { ReleaseBacked(buffer, size); }, wanted});
    bytes.Size = wanted;
  } else {
    bytes = IndexBytes::ForOverwrite(wanted);
  }
  size_t have = 0;
  while (have < wanted) {
    const size_t got = index.ReadAt(have, bytes.Bytes.get() + have, wanted - have);
    // Zero bytes means the file ended early, as when it shrank after Size() was taken.
    if (got == 0) break;
    have += got;
  }
  bytes.Size = have;
  return bytes;
}
