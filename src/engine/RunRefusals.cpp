#include "RunRefusals.h"

#include <optional>
#include <utility>

#include "Exception.h"
#include "NameClash.h"
#include "RefusalSteps.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

// One step of the sequence: throws its refusal, or returns.
using Step = void (*)(const PairAsRead& pair, const StaticsPaths& work, Env& env);

void RefuseClashingNames(const PairAsRead& pair, const StaticsPaths& work, Env& env) {
  if (const auto clash = WorkNameClash(pair.Inputs, work, env)) throw FileCreateError(*clash);
}

void RefuseShortIndex(const PairAsRead& pair, const StaticsPaths&, Env&) {
  if (pair.Plan->EntryCount() < pair.EntryCount) {
    throw StaticsFormatError::ShortIndex(pair.Inputs.IndexPath, pair.EntryCount);
  }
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

void RefuseEntriesPastTheCount(const PairAsRead& pair, const StaticsPaths&, Env&) {
  RefuseInUseEntriesBeyond(*pair.Index, pair.Inputs.IndexPath, pair.EntryCount);
}

// Refused before the copy, so that no copy is made that could not be put in
// place.
void RefuseReadOnlyInput(const PairAsRead& pair, const StaticsPaths&, Env& env) {
  for (const std::string* input : {&pair.Inputs.DataPath, &pair.Inputs.IndexPath}) {
    if (env.IsReadOnly(*input)) throw ReplaceError::ReadOnly(*input);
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
  for (const auto& [path, what] : {std::pair{&work.DataPath, WrittenName::kWorkData},
                                   std::pair{&work.IndexPath, WrittenName::kWorkIndex}}) {
    RefuseFileInTheWay(*path, what, *pair.Data, *pair.Index, pair.EntryCount, env,
                       pair.RemovedFirst);
    const Env::EntryKind kind = env.KindOf(*path);
    if (kind != Env::EntryKind::kNone && kind != Env::EntryKind::kRegular) {
      throw FileCreateError(*path, kCauseInTheWay);
    }
    if (!env.MayCreate(*path)) throw FileCreateError(*path, kCausePermission);
  }
  for (const std::string& swap : {MakeSwapPath(work.DataPath), MakeSwapPath(work.IndexPath)}) {
    RefuseFileInTheWay(swap, WrittenName::kSwap, *pair.Data, *pair.Index, pair.EntryCount, env,
                       pair.RemovedFirst);
  }
}

// Steps 3 onwards, in the run's order (see RunRefusals.h). A new refusal that
// must come before anything is written is one more step, at its place here.
constexpr Step kSteps[] = {
    RefuseClashingNames,         // 3
    RefuseShortIndex,            // 4
    RefuseBadEntries,            // 5
    RefuseEntriesPastTheCount,   // 6
    RefuseReadOnlyInput,         // 7
    RefuseOwnerOnlyRename,       // 8
    RefuseUncreatableWorkFiles,  // 9
};

}  // namespace

void RefuseOneFileTwice(const StaticsPaths& paths, Env& env) {
  const auto dataId = env.IdentityOf(paths.DataPath), indexId = env.IdentityOf(paths.IndexPath);
  if (dataId && indexId && dataId->SameFile(*indexId)) {
    throw FileOpenError(paths.IndexPath, kCauseSameFile);
  }
}

StaticsPaths RefuseBeforeWriting(const PairAsRead& pair, Env& env) {
  RefuseOneFileTwice(pair.Inputs, env);
  const StaticsPaths work{MakeWorkPath(pair.Inputs.DataPath), MakeWorkPath(pair.Inputs.IndexPath)};
  for (const Step step : kSteps) step(pair, work, env);
  return work;
}
