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

}  // namespace

bool MayWriteOver(const std::string& path, Env& env) {
  // A symbolic link would have the run write through it into its target.
  const std::optional<std::string> final = env.FinalPath(path);
  if (!final || *final != path) return false;
  const std::optional<FileIdentity> there = env.IdentityOf(path);
  if (!there) return true;                  // nothing there
  if (!env.FileExists(path)) return false;  // a directory
  std::unique_ptr<InputFile> file;
  try {
    file = env.OpenInput(path);  // refuses what is no regular file, and a held file
  } catch (const FileOpenError&) {
    return false;
  }
  return file->Size() == 0 && OwnedByCaller(file->Identity());
}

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

void RefuseFileInTheWay(const std::string& path, Env& env,
                        const std::vector<std::string>& removedFirst) {
  if (std::find(removedFirst.begin(), removedFirst.end(), path) != removedFirst.end()) return;
  if (MayWriteOver(path, env)) return;
  const std::optional<FileIdentity> there = env.IdentityOf(path);
  if (there && env.KindOf(path) == Env::EntryKind::kRegular && !OwnedByCaller(*there)) {
    throw FileCreateError(path, kCauseOthersFile);
  }
  throw FileInTheWay(path);
}
