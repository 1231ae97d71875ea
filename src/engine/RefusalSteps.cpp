#include "RefusalSteps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "StaticsErrors.h"
#include "StaticsIndexEntry.h"
#include "WorkPath.h"

namespace {

// Entries read from an index per call.
constexpr size_t kChunkEntries = 65536;
constexpr size_t kChunkBytes = kChunkEntries * kEntrySize;
// Bytes read from a work file per call.
constexpr size_t kPiece = 1 << 20;

// Reads a file from its start in large pieces and compares it with the bytes
// given in turn.
class SequentialCompare {
 public:
  explicit SequentialCompare(InputFile& file)
      : file_(file), buffer_(std::make_unique<uint8_t[]>(kPiece)) {}

  bool Matches(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      if (used_ == filled_) {
        filled_ = file_.ReadAt(offset_, buffer_.get(), kPiece);
        offset_ += filled_;
        used_ = 0;
        if (filled_ == 0) return false;
      }
      const size_t take = std::min(n, filled_ - used_);
      if (std::memcmp(buffer_.get() + used_, bytes, take) != 0) return false;
      used_ += take;
      bytes += take;
      n -= take;
    }
    return true;
  }

 private:
  InputFile& file_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t offset_ = 0;
  size_t filled_ = 0;
  size_t used_ = 0;
};

// Whether work holds the first bytes of the index a Fix writes from index.
bool IsPrefixOfNormalIndex(InputFile& work, InputFile& index, uint32_t entryCount) {
  const uint64_t size = work.Size();
  if (size > uint64_t{entryCount} * kEntrySize) return false;
  std::vector<uint8_t> chunk(kChunkBytes);
  SequentialCompare compare(work);
  uint32_t running = 0;
  for (uint64_t at = 0; at < size; at += kChunkBytes) {
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, size - at));
    const size_t whole = (bytes + kEntrySize - 1) / kEntrySize * kEntrySize;
    if (index.ReadAt(at, chunk.data(), whole) != whole) return false;
    for (size_t e = 0; e < whole; e += kEntrySize) {
      const auto entry = StaticsIndexEntry::Decode(&chunk[e]);
      if (entry.IsInUse()) {
        SetEntryBlockOffset(&chunk[e], running);
        running += entry.BlockLength;
      } else {
        MakeEntryEmpty(&chunk[e]);
      }
    }
    if (!compare.Matches(chunk.data(), bytes)) return false;
  }
  return true;
}

// Whether work holds the first bytes of the data a Fix writes from data under
// index: the blocks of the in-use entries in entry order, each compared where
// it lies in the data input.
bool IsPrefixOfNormalData(InputFile& work, InputFile& data, InputFile& index, uint32_t entryCount) {
  const uint64_t size = work.Size();
  std::vector<uint8_t> chunk(kChunkBytes);
  const auto block = std::make_unique<uint8_t[]>(kPiece);
  SequentialCompare compare(work);
  bool matches = false;
  data.WithMapping([&](const uint8_t* map) {
    uint64_t done = 0;
    for (uint64_t at = 0; at < uint64_t{entryCount} * kEntrySize && done < size;
         at += kChunkBytes) {
      const size_t bytes = static_cast<size_t>(
          std::min<uint64_t>(kChunkBytes, uint64_t{entryCount} * kEntrySize - at));
      if (index.ReadAt(at, chunk.data(), bytes) != bytes) return;
      for (size_t e = 0; e < bytes && done < size; e += kEntrySize) {
        const auto entry = StaticsIndexEntry::Decode(&chunk[e]);
        if (!entry.IsInUse()) continue;
        if (BlockPastEnd(entry, data.Size())) return;
        uint64_t left = std::min<uint64_t>(entry.BlockLength, size - done);
        uint64_t from = entry.BlockOffset;
        while (left > 0) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
          const uint8_t* bytesThere = block.get();
          if (map != nullptr) {
            bytesThere = map + from;
          } else if (data.ReadAt(from, block.get(), n) != n) {
            return;
          }
          if (!compare.Matches(bytesThere, n)) return;
          from += n;
          left -= n;
          done += n;
        }
      }
    }
    matches = done == size;
  });
  return matches;
}

// Whether the file under path is one a run may write over.
bool MayWriteOver(const std::string& path, WrittenName what, InputFile& data, InputFile& index,
                  uint32_t entryCount, Env& env) {
  // A symbolic link would have the run write through it into its target.
  const std::optional<std::string> final = env.FinalPath(path);
  if (!final || *final != path) return false;
  if (!env.IdentityOf(path)) return true;   // nothing there
  if (!env.FileExists(path)) return false;  // a directory
  std::unique_ptr<InputFile> there;
  try {
    there = env.OpenInput(path);  // refuses what is no regular file, and a held file
  } catch (const FileOpenError&) {
    return false;
  }
  if (there->Size() == 0) return true;
  switch (what) {
    case WrittenName::kWorkData:
      return IsPrefixOfNormalData(*there, data, index, entryCount);
    case WrittenName::kWorkIndex:
      return IsPrefixOfNormalIndex(*there, index, entryCount);
    case WrittenName::kSwap:
      break;
  }
  // A run leaves a file under a swap name only in the middle of a
  // replacement, which the recovery has finished before this step.
  return false;
}

}  // namespace

FileCreateError FileInTheWay(const std::string& path) {
  return FileCreateError(path, kCauseInTheWay);
}

void RefuseInUseEntriesBeyond(InputFile& index, const std::string& indexPath, uint32_t entryCount) {
  const uint64_t end = index.Size();
  const uint64_t beyond = uint64_t{entryCount} * kEntrySize;
  if (end <= beyond) return;  // the usual index: nothing past the count
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kChunkBytes, end - beyond)));
  uint64_t inUse = 0;
  for (uint64_t at = beyond; at < end; at += kChunkBytes) {
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, end - at));
    const size_t got = index.ReadAt(at, chunk.data(), bytes);
    for (size_t e = 0; e + kEntrySize <= got; e += kEntrySize) {
      if (StaticsIndexEntry::Decode(&chunk[e]).IsInUse()) ++inUse;
    }
    // A partial entry at the end whose two fields are there names a block as
    // a whole one does; its Trailer is not needed to tell.
    const size_t partial = got % kEntrySize;
    if (partial >= 8) {
      uint8_t whole[kEntrySize] = {};
      std::memcpy(whole, &chunk[got - partial], partial);
      if (StaticsIndexEntry::Decode(whole).IsInUse()) ++inUse;
    }
    if (got < bytes) break;
  }
  if (inUse > 0) throw StaticsFormatError::InUseBeyond(indexPath, inUse, entryCount);
}

void RefuseFileInTheWay(const std::string& path, WrittenName what, InputFile& data,
                        InputFile& index, uint32_t entryCount, Env& env,
                        const std::vector<std::string>& removedFirst) {
  if (std::find(removedFirst.begin(), removedFirst.end(), path) != removedFirst.end()) return;
  if (!MayWriteOver(path, what, data, index, entryCount, env)) throw FileInTheWay(path);
}
