#pragma once

#include <cstdint>
#include <string>

// Statics pairs shaped like the ones found in the field, for the benchmark.
// The same kind, seed and options always give byte-identical files, on any
// host: the generator uses its own random numbers, not the standard
// library's distributions.

enum class PairKind {
  // Blocks in index order, about a tenth of them rewritten at the end of the
  // file with their old copies left in place: what editing tools leave.
  kEdited,
  // Every block at a random place: the worst case for reading in index order.
  kShuffled,
  // Blocks of about 8 KB in index order in a sparse data file of about 2.2 GB
  // (offsets past 2^31, a few blocks longer than the copy buffer). Nothing but
  // the index is written to disk, so it is quick to make and costs no space.
  kLarge,
};

struct PairOptions {
  uint64_t Seed = 1;
  // Share of the entries that are in use, in percent.
  unsigned InUsePercent = 70;
};

struct PairStats {
  uint32_t InUse = 0;
  uint32_t Duplicates = 0;
  uint32_t Overlaps = 0;
  uint32_t Rewritten = 0;
  uint64_t BlockBytes = 0;  // sum of the in-use lengths: the restructured data size
  uint64_t DataFileSize = 0;
};

// Writes the data file and the index file (kEntryCount entries), replacing
// files already there. Throws std::runtime_error with the path on failure.
PairStats GeneratePair(PairKind kind, const std::string& dataPath, const std::string& indexPath,
                       const PairOptions& options);

// "edited", "shuffled", "large"; false for an unknown name.
bool ParsePairKind(const std::string& name, PairKind& kind);
const char* PairKindName(PairKind kind);
