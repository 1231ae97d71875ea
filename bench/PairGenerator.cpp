#include "PairGenerator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "StaticsIndexEntry.h"

namespace {

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n); the modulo bias is far below anything measured here.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 11) % n); }

  bool Percent(double p) { return static_cast<double>(Next() >> 11) < p / 100.0 * 0x1p53; }

 private:
  uint64_t state_;
};

enum class Role { kEmpty, kOwn, kDuplicate, kOverlap };

struct Planned {
  Role What = Role::kEmpty;
  StaticsIndexEntry Entry;
};

// Block lengths are whole multiples of 7, as in the real files. Most blocks are
// short (7-273 bytes), a few are long; the mean is near 140 bytes.
uint32_t NormalLength(Random& random) {
  if (random.Percent(2)) return 7 * (40 + random.Below(81));
  return 7 * (1 + random.Below(19) + random.Below(19));
}

// About 8 KB on average, so that 393,216 entries fill some 2.2 GB.
uint32_t LargeLength(Random& random) { return 7 * (1 + random.Below(2299)); }

void WriteAll(const std::string& path, const uint8_t* bytes, size_t n, uint64_t sparseSize) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = true;
  while (ok && n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    ok = put > 0;
    if (ok) {
      bytes += put;
      n -= static_cast<size_t>(put);
    }
  }
  if (ok && sparseSize > 0) ok = ::ftruncate(fd, static_cast<off_t>(sparseSize)) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

uint32_t Place(uint64_t& cursor, uint32_t length, Random& random) {
  const uint64_t at = cursor;
  cursor += length;
  // Unreferenced bytes between blocks, as left by earlier edits.
  if (random.Percent(15)) cursor += 7 * (1 + random.Below(16));
  if (cursor >= kEmptyMarker) throw std::runtime_error("generated data would exceed 4 GB");
  return static_cast<uint32_t>(at);
}

}  // namespace

bool ParsePairKind(const std::string& name, PairKind& kind) {
  for (PairKind k : {PairKind::kEdited, PairKind::kShuffled, PairKind::kLarge}) {
    if (name == PairKindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

const char* PairKindName(PairKind kind) {
  switch (kind) {
    case PairKind::kEdited:
      return "edited";
    case PairKind::kShuffled:
      return "shuffled";
    case PairKind::kLarge:
      return "large";
  }
  return "?";
}

PairStats GeneratePair(PairKind kind, const std::string& dataPath, const std::string& indexPath,
                       const PairOptions& options) {
  Random random(options.Seed * 0x100000001B3ull + static_cast<uint64_t>(kind));
  const bool large = kind == PairKind::kLarge;
  PairStats stats;

  // Which entries are in use, and how.
  std::vector<Planned> plan(kEntryCount);
  std::vector<uint32_t> own;
  for (uint32_t i = 0; i < kEntryCount; ++i) {
    Planned& p = plan[i];
    const uint64_t trailer = random.Next();
    for (int b = 0; b < 4; ++b) p.Entry.Trailer[b] = static_cast<uint8_t>(trailer >> (8 * b));
    if (!random.Percent(options.InUsePercent)) {
      // Mostly the all-ones marker; now and then the other empty forms.
      const uint32_t form = random.Below(100);
      if (form < 6) {
        p.Entry.BlockOffset = random.Below(1u << 20);
        p.Entry.BlockLength = 0;
      } else if (form < 10) {
        p.Entry.BlockLength = 7 * (1 + random.Below(40));
      }
      continue;
    }
    ++stats.InUse;
    const uint32_t role = random.Below(1000);
    p.What = role < 5 ? Role::kDuplicate : role < 10 ? Role::kOverlap : Role::kOwn;
    if (p.What != Role::kOwn) continue;
    p.Entry.BlockLength = large ? LargeLength(random) : NormalLength(random);
    own.push_back(i);
  }
  if (own.empty()) {
    // Lay out at least one block, so that duplicates and overlaps have a base.
    if (plan[0].What == Role::kEmpty) ++stats.InUse;
    plan[0].What = Role::kOwn;
    plan[0].Entry.BlockLength = 7;
    own.push_back(0);
  }
  if (large) {
    // A few blocks longer than the engine's copy buffer.
    for (uint32_t n = 1; n <= 8; ++n) {
      plan[own[own.size() * n / 9]].Entry.BlockLength = 7 * (40000 + random.Below(100000));
    }
  }

  // Where the own blocks lie.
  std::vector<uint32_t> order = own;
  if (kind == PairKind::kShuffled) {
    for (size_t i = order.size() - 1; i > 0; --i) {
      std::swap(order[i], order[random.Below(static_cast<uint32_t>(i + 1))]);
    }
  }
  uint64_t cursor = 0;
  for (uint32_t i : order)
    plan[i].Entry.BlockOffset = Place(cursor, plan[i].Entry.BlockLength, random);
  if (kind == PairKind::kEdited) {
    // Rewritten blocks go to the end; their old copies stay behind, unreferenced.
    for (uint32_t i : own) {
      if (!random.Percent(10)) continue;
      ++stats.Rewritten;
      StaticsIndexEntry& e = plan[i].Entry;
      if (random.Percent(50)) e.BlockLength = NormalLength(random);
      e.BlockOffset = Place(cursor, e.BlockLength, random);
    }
  }
  const uint64_t dataSize = cursor;

  // Entries that share a block, or a part of one, with an own block.
  for (Planned& p : plan) {
    if (p.What == Role::kEmpty || p.What == Role::kOwn) continue;
    const StaticsIndexEntry& base =
        plan[own[random.Below(static_cast<uint32_t>(own.size()))]].Entry;
    if (p.What == Role::kDuplicate || base.BlockLength < 14) {
      p.Entry.BlockOffset = base.BlockOffset;
      p.Entry.BlockLength = base.BlockLength;
      ++stats.Duplicates;
      continue;
    }
    // Starts inside base and may run on past its end, never past the file's.
    const uint64_t at = base.BlockOffset + 7ull * (1 + random.Below(base.BlockLength / 7 - 1));
    const uint64_t room = (dataSize - at) / 7 * 7;
    p.Entry.BlockOffset = static_cast<uint32_t>(at);
    p.Entry.BlockLength =
        static_cast<uint32_t>(std::min<uint64_t>(room, 7 * (1 + random.Below(40))));
    ++stats.Overlaps;
  }

  std::vector<uint8_t> index(static_cast<size_t>(kEntryCount) * kEntrySize);
  for (uint32_t i = 0; i < kEntryCount; ++i) {
    plan[i].Entry.Encode(&index[static_cast<size_t>(i) * kEntrySize]);
    if (plan[i].Entry.IsInUse()) stats.BlockBytes += plan[i].Entry.BlockLength;
  }
  stats.DataFileSize = dataSize;

  if (large) {
    WriteAll(dataPath, nullptr, 0, dataSize);
  } else {
    // Every byte random, the unreferenced ones too, so that a block copied from
    // the wrong place shows in a comparison.
    std::vector<uint8_t> data((dataSize + 7) / 8 * 8);
    for (size_t at = 0; at < data.size(); at += 8) {
      const uint64_t word = random.Next();
      for (size_t b = 0; b < 8; ++b) data[at + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    WriteAll(dataPath, data.data(), dataSize, 0);
  }
  WriteAll(indexPath, index.data(), index.size(), 0);
  return stats;
}
