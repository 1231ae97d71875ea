#include "IndexEntries.h"

#include "StaticsIndexEntry.h"

std::vector<uint8_t> ReadEntries(InputFile& index, uint32_t entryCount) {
  std::vector<uint8_t> entries(static_cast<size_t>(entryCount) * kEntrySize);
  size_t have = 0;
  while (have < entries.size()) {
    const size_t got = index.Read(entries.data() + have, entries.size() - have);
    if (got == 0) break;
    have += got;
  }
  entries.resize(have);
  return entries;
}
