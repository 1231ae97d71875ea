#include "RefusalChecks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "StaticsErrors.h"
#include "StaticsIndexEntry.h"
#include "WorkPath.h"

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

void RefuseOtherEntryCount(InputFile& index, const std::string& indexPath, uint32_t entryCount) {
  const uint64_t size = index.Size();
  const uint64_t whole = size / kEntrySize;
  if (whole != entryCount) throw StaticsFormatError::CountMismatch(indexPath, whole, entryCount);
  // A partial entry at the end whose two fields are there names a block as
  // a whole one does; its Trailer is not needed to tell.
  const size_t partial = static_cast<size_t>(size % kEntrySize);
  if (partial < 8) return;
  uint8_t entry[kEntrySize] = {};
  if (index.ReadAt(whole * kEntrySize, entry, partial) < 8) return;
  if (StaticsIndexEntry::Decode(entry).IsInUse()) {
    throw StaticsFormatError::InUseBeyond(indexPath, 1, entryCount);
  }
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
