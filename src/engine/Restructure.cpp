#include "Restructure.h"

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "BackgroundFlush.h"
#include "BlockCopy.h"
#include "IndexEntries.h"
#include "InterruptedFix.h"
#include "PairSwap.h"
#include "RefusalSteps.h"
#include "RunRefusals.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

// The run's steps come first, in their order; the helpers they name follow.
namespace {

// The mode a work file is created with: no more open than its input, and
// always writable by its owner, so that a later run can overwrite a copy left
// behind.
unsigned WorkFileMode(const std::string& input, Env& env);

// The work files of a run that ends before its new pair is in place, unless
// Completed() was called: closed first, then removed (a file still open cannot
// be removed everywhere).
class IncompleteWorkFiles {
 public:
  IncompleteWorkFiles(Env& env, const StaticsPaths& work, std::unique_ptr<OutputFile>& data,
                      std::unique_ptr<OutputFile>& index)
      : env_(env), work_(work), data_(data), index_(index) {}
  ~IncompleteWorkFiles() {
    if (complete_) return;
    data_.reset();
    index_.reset();
    env_.DeleteFile(work_.DataPath);
    env_.DeleteFile(work_.IndexPath);
  }
  IncompleteWorkFiles(const IncompleteWorkFiles&) = delete;
  IncompleteWorkFiles& operator=(const IncompleteWorkFiles&) = delete;
  void Completed() { complete_ = true; }

 private:
  Env& env_;
  const StaticsPaths& work_;
  std::unique_ptr<OutputFile>& data_;
  std::unique_ptr<OutputFile>& index_;
  bool complete_ = false;
};

// Gives each work file its input's access; false when both inputs must be kept.
bool CarryOverAccess(const StaticsPaths& inputs, const StaticsPaths& work, Env& env);

// Throws ReplaceError::Changed when an input is no longer the file the run
// opened and read.
void RefuseChangedInputs(const StaticsPaths& inputs, const InputFile& data,
                         const FileIdentity& dataAtOpen, const InputFile& index,
                         const FileIdentity& indexAtOpen, Env& env);

// The input whose old file, now under its work name, is no longer as the run
// read it; nothing when both are.
std::optional<std::string> ChangedOldFile(const StaticsPaths& inputs, const StaticsPaths& work,
                                          const InputFile& data, const FileIdentity& dataAtOpen,
                                          const InputFile& index, const FileIdentity& indexAtOpen,
                                          Env& env);

// Removes an empty file under a swap name, which the swap needs free.
void RemoveEmptySwapFiles(const StaticsPaths& work, Env& env);

}  // namespace

RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer) {
  return Restructure(paths, observer, Env::Default(), kEntryCount, StopToken());
}

RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer,
                       const StopToken& stop) {
  return Restructure(paths, observer, Env::Default(), kEntryCount, stop);
}

RunOutcome Restructure(const StaticsPaths& typed, RestructureObserver& observer, Env& env,
                       uint32_t entryCount, const StopToken& stop) {
  // One spelling for every name of the run, however the pair was typed.
  const StaticsPaths paths = StoredPaths(typed, env);
  // A Fix that was stopped while it put its pair in place is finished first,
  // so that a half-replaced pair is never restructured as it stands.
  FinishInterruptedFix(paths, observer, env, entryCount);
  if (ReportMissingInputs(typed, observer, env)) return RunOutcome::kInputMissing;
  observer.ShowStatus("Restructure..... please wait.");

  // Before the opens, or the second would fail on the run's own hold of the first.
  RefuseOneFileTwice(paths, env);
  // Opened not shared, and held to the end, so that no other run can read a
  // pair that is half replaced.
  auto dataInput = env.OpenInput(paths.DataPath);
  auto indexInput = env.OpenInput(paths.IndexPath);
  const FileIdentity dataAtOpen = dataInput->Identity();
  const FileIdentity indexAtOpen = indexInput->Identity();
  // The one pass over the index: what the refusals test and the copy writes.
  const NormalFormPlan plan(ReadIndexBytes(*indexInput, entryCount), dataInput->Size(), kPieceSize);
  StaticsPaths work;
  std::unique_ptr<OutputFile> workData, workIndex;
  std::optional<IncompleteWorkFiles> incomplete;
  // Joined, on every path, before the work files are closed.
  std::optional<BackgroundFlush> flush;
  // The first pieces are gathered while the refusals run; nothing is written
  // before every one has passed.
  const bool copied = CopyBlocks(
      plan, *dataInput, paths.DataPath,
      [&]() -> std::optional<CopyOutputs> {
        // Every refusal before anything is written, in the order the check foresees them.
        work = RefuseBeforeWriting(
            PairAsRead{paths, &plan, entryCount, dataInput.get(), indexInput.get(), {}}, env);
        if (stop.Requested()) return std::nullopt;
        workData = env.CreateOutput(work.DataPath, WorkFileMode(paths.DataPath, env));
        try {
          workIndex = env.CreateOutput(work.IndexPath, WorkFileMode(paths.IndexPath, env));
        } catch (const FileLockError&) {
          // Another program opened the new work index: what this run made goes.
          // (Any other failure keeps the empty work data file, as it always has.)
          workData.reset();
          env.DeleteFile(work.DataPath);
          throw;
        }
        incomplete.emplace(env, work, workData, workIndex);
        RemoveEmptySwapFiles(work, env);
        observer.StartProgress(entryCount);
        flush.emplace(*workData);
        return CopyOutputs{workData.get(), workIndex.get(), &*flush};
      },
      observer, stop);
  // Not copied: stopped, the work files (if any) go; the program ends as it was asked to.
  if (!copied) return RunOutcome::kStopped;
  flush->Finish();
  flush.reset();
  {
    // The old data's cached pages are freed while the new pair is made
    // durable, rather than inside the close that frees the deleted file.
    OldDataPageRelease dropped(*dataInput);
    workData->Sync();
    workIndex->Sync();
  }
  // The last moment a stop can still leave the old pair as it was, untouched;
  // from the swaps on, the replacement is completed or undone first.
  if (stop.Requested()) return RunOutcome::kStopped;

  const bool accessCarried = CarryOverAccess(paths, work, env);
  // The last look at the inputs comes right before the swap, so that an
  // outside change has the least room to slip in unseen.
  RefuseChangedInputs(paths, *dataInput, dataAtOpen, *indexInput, indexAtOpen, env);
  // The copies are complete and durable: when access refuses the swap below,
  // they stay under the work names for the user, and the message says where.
  incomplete->Completed();
  if (!accessCarried) throw ReplaceError::KeptBoth(paths, work);

  // The last look at the old pair, after the swaps: a change made since the
  // look before them undoes both swaps, keeps that change and refuses as
  // that look does, the work files removed.
  std::optional<std::string> changed;
  if (!SwapPairIn(paths, work, env, [&] {
        changed =
            ChangedOldFile(paths, work, *dataInput, dataAtOpen, *indexInput, indexAtOpen, env);
        return !changed;
      })) {
    workData.reset();
    workIndex.reset();
    env.DeleteFile(work.DataPath);
    env.DeleteFile(work.IndexPath);
    throw ReplaceError::Changed(*changed);
  }
  // The old pair now lies under the work names. Both new files were made durable before the swap,
  // so a late failure that closing might report has nothing left to lose.
  RemoveHeldFiles({work.DataPath, work.IndexPath}, env, [&] {
    dataInput.reset();
    indexInput.reset();
    workData.reset();
    workIndex.reset();
  });
  observer.ShowStatus("Ready");
  return RunOutcome::kReplaced;
}

bool ReportMissingInputs(const StaticsPaths& paths, RestructureObserver& observer, Env& env) {
  bool missing = false;
  for (const std::string* path : {&paths.DataPath, &paths.IndexPath}) {
    if (!env.FileExists(*path)) {
      observer.ShowStatus("File : " + *path + " does not exist");
      missing = true;
    }
  }
  return missing;
}

namespace {

unsigned WorkFileMode(const std::string& input, Env& env) {
  return (env.FileMode(input).value_or(0666) & 0777) | 0200;
}

// So that a private pair stays private. False for a read-only input, or access
// that cannot be carried over: both inputs are then kept, so that an index
// never stays beside data it does not describe.
bool CarryOverAccess(const StaticsPaths& inputs, const StaticsPaths& work, Env& env) {
  return !env.IsReadOnly(inputs.DataPath) && !env.IsReadOnly(inputs.IndexPath) &&
         env.CopyAccess(inputs.DataPath, work.DataPath) &&
         env.CopyAccess(inputs.IndexPath, work.IndexPath);
}

// Another program that does not lock wrote to an input, resized it, or put
// another file under its name: the run's copy no longer describes it.
void RefuseChangedInputs(const StaticsPaths& inputs, const InputFile& data,
                         const FileIdentity& dataAtOpen, const InputFile& index,
                         const FileIdentity& indexAtOpen, Env& env) {
  for (const auto& [path, file, atOpen] : {std::tuple{&inputs.DataPath, &data, &dataAtOpen},
                                           std::tuple{&inputs.IndexPath, &index, &indexAtOpen}}) {
    const std::optional<FileIdentity> now = env.IdentityOf(*path);
    if (!now || *now != *atOpen || file->Identity() != *atOpen) {
      throw ReplaceError::Changed(*path);
    }
  }
}

// The names just changed, so the status change time has too; the device, the
// number, the size and the modification time tell a write made meanwhile by
// a program that does not lock, or another file put under the name.
std::optional<std::string> ChangedOldFile(const StaticsPaths& inputs, const StaticsPaths& work,
                                          const InputFile& data, const FileIdentity& dataAtOpen,
                                          const InputFile& index, const FileIdentity& indexAtOpen,
                                          Env& env) {
  const auto same = [](const FileIdentity& a, const FileIdentity& b) {
    return a.SameFile(b) && a.Size == b.Size && a.ModifiedNs == b.ModifiedNs;
  };
  for (const auto& [input, name, file, atOpen] :
       {std::tuple{&inputs.DataPath, &work.DataPath, &data, &dataAtOpen},
        std::tuple{&inputs.IndexPath, &work.IndexPath, &index, &indexAtOpen}}) {
    const std::optional<FileIdentity> now = env.IdentityOf(*name);
    if (!now || !same(*now, *atOpen)) return *input;
    try {
      if (!same(file->Identity(), *atOpen)) return *input;
    } catch (const Exception&) {
      return *input;  // what cannot be looked at is not known to be as read
    }
  }
  return std::nullopt;
}

// RefuseFilesInTheWay let only an empty file stay there.
void RemoveEmptySwapFiles(const StaticsPaths& work, Env& env) {
  for (const std::string& swap : {MakeSwapPath(work.DataPath), MakeSwapPath(work.IndexPath)}) {
    const std::optional<FileIdentity> there = env.IdentityOf(swap);
    if (there && there->Size == 0 && env.FileExists(swap)) env.DeleteFile(swap);
  }
}

}  // namespace
