/*
 * Judges by file sizes alone whether two paths were given in each other's place; a path without an
 * identity gives false.
 */
#include "SwappedPaths.h"

#include <optional>

#include "Env.h"
#include "StaticsIndexEntry.h"

bool LooksSwapped(const StaticsPaths& paths, Env& env) {
  const std::optional<FileIdentity> data = env.IdentityOf(paths.DataPath);
  const std::optional<FileIdentity> index = env.IdentityOf(paths.IndexPath);
  // One file under both names is a mistake of its own.
  if (!data || !index || data->SameFile(*index)) return false;
  if (data->Size == uint64_t{kEntryCount} * kEntrySize) return true;
  // With 12-byte entries, 100 index bytes (remainder 4) beside 24 data bytes (remainder 0) give
  // true.
  return index->Size % kEntrySize != 0 && data->Size % kEntrySize == 0;
}

bool LooksSwapped(const StaticsPaths& paths) { return LooksSwapped(paths, Env::Default()); }
