#include "RunRefusals.h"

#include <iterator>
#include <optional>
#include <utility>

#include "Exception.h"
#include "NameClash.h"
#include "RefusalChecks.h"
#include "Replacement.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

// One step of the sequence: throws its refusal, or returns.
using Step = void (*)(const PairAsRead& pair, const StaticsPaths& work, Env& env);

void RefuseClashingNames(const PairAsRead& pair, const StaticsPaths& work, Env& env) {
  if (const auto clash = WorkNameClash(pair.Inputs, work, env)) throw FileCreateError(*clash);
}

// Whole entries dropped or made up would lose a map's data, or make one up:
// the index names its own count, and the message says how to give it.
void RefuseOtherCount(const PairAsRead& pair, const StaticsPaths&, Env&) {
  RefuseOtherEntryCount(*pair.Index, pair.Inputs.IndexPath, pair.EntryCount);
}

// A block the data file does not hold, or a normal form beyond 32-bit offsets:
// whichever entry comes first, a block past the end before a too large
// offset at the same entry.
void RefuseBadEntries(const PairAsRead& pair, const StaticsPaths&, Env&) {
  const std::optional<uint32_t> pastEnd = pair.Plan->FirstPastEnd();
  const std::optional<uint32_t> tooLarge = pair.Plan->FirstTooLarge();
  if (pastEnd && (!tooLarge || *pastEnd <= *tooLarge)) {
    throw StaticsFormatError::PastEnd(*pastEnd, pair.Inputs.IndexPath, pair.Inputs.DataPath);
  }
  if (tooLarge) throw StaticsFormatError::TooLarge(*tooLarge);
}

// Refused before the copy, so that no copy is made that could not be put in
// place: a file without write bits (which root could write), and one this
// runner may not write, whatever its folder lets it rename.
void RefuseReadOnlyInput(const PairAsRead& pair, const StaticsPaths&, Env& env) {
  for (const std::string* input : {&pair.Inputs.DataPath, &pair.Inputs.IndexPath}) {
    if (env.IsReadOnly(*input) || !env.MayWrite(*input)) throw ReplaceError::ReadOnly(*input);
  }
}

// The swap gives each input another name, which a sticky folder keeps for
// the file's owner (and its own).
void RefuseOwnerOnlyRename(const PairAsRead& pair, const StaticsPaths&, Env& env) {
  for (const std::string* input : {&pair.Inputs.DataPath, &pair.Inputs.IndexPath}) {
    if (!env.MayRename(*input)) throw ReplaceError::OwnerOnly(*input);
  }
}

// What creating the work files would meet, as far as it shows without
// creating them, in the order the run creates them: a file there that is not
// the program's own, then one the system would not let it create; then a file
// in the way of the swap names, which the run passes the old files through last.
void RefuseUncreatableWorkFiles(const PairAsRead& pair, const StaticsPaths& work, Env& env) {
  for (const std::string* path : {&work.DataPath, &work.IndexPath}) {
    RefuseFileInTheWay(*path, env, pair.RemovedFirst);
    const Env::EntryKind kind = env.KindOf(*path);
    if (kind != Env::EntryKind::kNone && kind != Env::EntryKind::kRegular) {
      throw FileCreateError(*path, kCauseInTheWay);
    }
    if (!env.MayCreate(*path)) throw FileCreateError(*path, kCausePermission);
  }
  for (const std::string& swap : {MakeSwapPath(work.DataPath), MakeSwapPath(work.IndexPath)}) {
    RefuseFileInTheWay(swap, env, pair.RemovedFirst);
  }
  // The record's name, which the run creates first of all.
  RefuseFileInTheWay(NamesOfPair(pair.Inputs).Record, env, pair.RemovedFirst);
}

// What the record takes on the drive, with room for each file's last block.
constexpr uint64_t kRecordRoom = 64 << 10;

// Throws when the drive of path has fewer than needed bytes free for this runner.
void RefuseWithoutRoom(const std::string& path, uint64_t needed, Env& env) {
  const std::optional<uint64_t> free = env.FreeSpaceOf(path);
  if (!free || *free >= needed) return;
  throw FileCreateError(path, std::string(kCauseNoSpace) + ": the restructured pair needs " +
                                  std::to_string(needed) + " bytes there, and " +
                                  std::to_string(*free) + " are free");
}

// The new pair and the record must fit beside the old pair, which stays until
// the new one is in place: found out before the copy, not half way through it.
void RefuseNoRoom(const PairAsRead& pair, const StaticsPaths& work, Env& env) {
  const uint64_t data = pair.Plan->PackedSize() + kRecordRoom;
  const uint64_t index = pair.Plan->IndexSize();
  const auto dataDrive = env.IdentityOf(DirectoryOf(work.DataPath));
  const auto indexDrive = env.IdentityOf(DirectoryOf(work.IndexPath));
  if (!dataDrive || !indexDrive || dataDrive->Device == indexDrive->Device) {
    RefuseWithoutRoom(work.DataPath, data + index, env);
    return;
  }
  RefuseWithoutRoom(work.DataPath, data, env);
  RefuseWithoutRoom(work.IndexPath, index, env);
}

// The steps after the work paths are formed, in the run's order, each with
// what it refuses, and whether only a run that writes meets it (a pair in
// normal form is read, not written). A new refusal that must come before
// anything is written is one more row, at its place here.
struct RefusalStep {
  Step Refuse;
  const char* What;
  bool Writes;
};
constexpr RefusalStep kSteps[] = {
    {RefuseClashingNames, "a work name that reaches an input or the other work name", false},
    {RefuseOtherCount,
     "an index of more or fewer whole entries than the count, or a partial entry past them "
     "that names a block",
     false},
    {RefuseBadEntries,
     "an entry whose block lies past the end of the data file, or packed data beyond 32-bit "
     "offsets",
     false},
    {RefuseReadOnlyInput,
     "an input without a write permission bit, or one the runner may not write", true},
    {RefuseOwnerOnlyRename,
     "an input of another user's in a folder that lets only a file's owner rename it", true},
    {RefuseUncreatableWorkFiles,
     "a file under a work or swap name that is not the program's own, or a work file that "
     "cannot be created",
     true},
    {RefuseNoRoom, "a drive without room for the restructured pair and the record", true},
};

// The two steps before them, which RefuseBeforeWriting takes first: the
// second is forming the work paths.
constexpr const char* kFirstSteps[] = {"one file given under both names",
                                       "a path shorter than three characters"};

}  // namespace

bool OneFileTwice(const StaticsPaths& paths, Env& env) {
  const auto dataId = env.IdentityOf(paths.DataPath), indexId = env.IdentityOf(paths.IndexPath);
  return dataId && indexId && dataId->SameFile(*indexId);
}

void RefuseOneFileTwice(const StaticsPaths& paths, Env& env) {
  if (OneFileTwice(paths, env)) throw FileOpenError(paths.IndexPath, kCauseSameFile);
}

StaticsPaths RefuseBeforeWriting(const PairAsRead& pair, Env& env) {
  RefuseOneFileTwice(pair.Inputs, env);
  const StaticsPaths work{MakeWorkPath(pair.Inputs.DataPath), MakeWorkPath(pair.Inputs.IndexPath)};
  for (const RefusalStep& s : kSteps) {
    if (!pair.InNormalForm || !s.Writes) s.Refuse(pair, work, env);
  }
  return work;
}

std::vector<std::string> RefusalOrder() {
  std::vector<std::string> order(std::begin(kFirstSteps), std::end(kFirstSteps));
  for (const RefusalStep& s : kSteps) order.emplace_back(s.What);
  return order;
}
