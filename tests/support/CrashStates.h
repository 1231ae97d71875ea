#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/TracingEnv.h"

// What a disk may hold after a power cut, built from a trace of the calls a
// program made (TracingEnv): for each moment between two calls, every state
// the model below lets persist, deduplicated. The directory syncs are taken
// per directory: an operation whose names lie in two directories (a rename
// into the trash) is durable once both have been synced since it was made.
//
// Contents, in every model: a file's writes up to its last sync persist. Of
// its later writes any part may, which is sampled as none of them, all of
// them, and the first half of their bytes (a write torn where the cut fell);
// where the model lets a size persist without its data, also the size with
// zeros in place of the unsynced bytes. A file the calls never wrote holds
// what it held before.
//
// Names, in every model: the directory operations before the directory's last
// sync persist; each later one (a create, a rename, an exchange, a removal)
// may or may not, as the model says.
enum class CrashModel {
  // Only what POSIX promises: unsynced directory operations persist in any
  // combination, each one whole (a rename moves the file under both of its
  // names or under neither), but an operation on a name persists only with
  // every earlier unsynced operation on that name, so that a name's changes
  // come in their order and a file is never left under a name it was taken
  // from and under the one it was given. An index rename can persist without
  // the data rename before it. A size may persist without its data.
  kPosix,
  // ext4 with data=ordered and auto_da_alloc: the journal commits directory
  // operations in their order, so what persists is a prefix of them; a size
  // never persists without its data; a rename over an existing file writes
  // out the renamed file's data first, so where that rename persists, so
  // does every write made to the file before it.
  kExt4,
  // exFAT and FAT, without a journal or an exchange: each rename is separate
  // writes of the directory, the new name and the removal of the old (and,
  // over an existing file, the removal of that file's name first), which
  // persist independently but for the order of changes to one name: a cut
  // between them leaves the file under both names or under neither. An
  // exchange, where one was made, is its two name changes apart. A size may
  // persist without its data. A file's number is given anew at each mount,
  // so states that differ only in the numbers of their files are one. Trace
  // the run with TracingOptions::NoExchange.
  kExfat,
};
const char* CrashModelName(CrashModel model);
// For GoogleTest's names of parameterised tests.
inline void PrintTo(CrashModel model, std::ostream* out) { *out << CrashModelName(model); }

// A file under one name of a crash state: the trace's number for it (its
// identity) and its bytes.
struct PersistedFile {
  int File = 0;
  std::string Bytes;
  friend bool operator==(const PersistedFile&, const PersistedFile&) = default;
};

struct CrashState {
  std::map<std::string, PersistedFile> Names;  // path -> what is under it
  std::string How;                             // the first cut found to leave it, in words
};

// Every state a power cut during calls may leave under model, the files under
// before being what the names held when the calls began (durably); with
// firstCut, only the cuts after that many calls (a kill's, whose calls the
// cache still holds when the next run begins). Throws std::invalid_argument
// when a call names a file it cannot know, or when more than 16 directory
// operations are unsynced at once (the states would be too many to try).
std::vector<CrashState> CrashStates(const std::map<std::string, PersistedFile>& before,
                                    const std::vector<TracedCall>& calls, CrashModel model,
                                    size_t firstCut = 0);

// Puts state's names on disk (their folders cleared first by the caller). Where model keeps a
// file's identity across a cut, each file's bytes are written once into stored(file), which is
// then linked under each of its names; on exFAT, whose numbers are given anew at each mount,
// each name gets a file of its own.
void PlaceCrashState(const CrashState& state, CrashModel model,
                     const std::function<std::string(int file)>& stored);

// What the names hold right after calls when nothing is lost (a kill: the
// system keeps every call made): each file with all its writes.
CrashState KillState(const std::map<std::string, PersistedFile>& before,
                     const std::vector<TracedCall>& calls);
