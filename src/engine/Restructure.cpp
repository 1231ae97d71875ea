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
#include "RunRefusals.h"
#include "StaticsErrors.h"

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

}  // namespace

void Restructure(const StaticsPaths& paths, RestructureObserver& observer) {
  Restructure(paths, observer, Env::Default(), kEntryCount, StopToken());
}

void Restructure(const StaticsPaths& paths, RestructureObserver& observer, const StopToken& stop) {
  Restructure(paths, observer, Env::Default(), kEntryCount, stop);
}

void Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                 uint32_t entryCount, const StopToken& stop) {
  // A Fix that was stopped while it put its pair in place is finished first,
  // so that a half-replaced pair is never restructured as it stands.
  FinishInterruptedFix(paths, observer, env, entryCount);
  if (ReportMissingInputs(paths, observer, env)) return;
  observer.ShowStatus("Restructure..... please wait.");

  // Before the opens, or the second would fail on the run's own hold of the first.
  RefuseOneFileTwice(paths, env);
  // Opened not shared, and held to the end, so that no other run can read a
  // pair that is half replaced.
  auto dataInput = env.OpenInput(paths.DataPath);
  auto indexInput = env.OpenInput(paths.IndexPath);
  const FileIdentity dataAtOpen = dataInput->Identity();
  const FileIdentity indexAtOpen = indexInput->Identity();
  std::vector<uint8_t> entries = ReadEntries(*indexInput, entryCount);
  // Every refusal before anything is written, in the order the check foresees them.
  const StaticsPaths work =
      RefuseBeforeWriting(PairAsRead{paths, dataInput->Size(), &entries, entryCount}, env);
  if (stop.Requested()) return;

  auto workData = env.CreateOutput(work.DataPath, WorkFileMode(paths.DataPath, env));
  auto workIndex = env.CreateOutput(work.IndexPath, WorkFileMode(paths.IndexPath, env));
  IncompleteWorkFiles incomplete(env, work, workData, workIndex);
  observer.StartProgress(entryCount);
  {
    // Joined, on every path, before the work files are closed.
    BackgroundFlush flush(*workData);
    if (!CopyBlocks(entries, *dataInput, paths.DataPath, *workData, *workIndex, flush, observer,
                    stop)) {
      return;  // the work files go; the program ends as it was asked to
    }
    flush.Finish();
  }
  workData->Sync();
  workIndex->Sync();
  // The last moment a stop can still leave the old pair as it was, untouched;
  // from the swaps on, the replacement is completed or undone first.
  if (stop.Requested()) return;

  const bool accessCarried = CarryOverAccess(paths, work, env);
  // The last look at the inputs comes right before the swap, so that an
  // outside change has the least room to slip in unseen.
  RefuseChangedInputs(paths, *dataInput, dataAtOpen, *indexInput, indexAtOpen, env);
  // The copies are complete and durable: when access refuses the swap below,
  // they stay under the work names for the user, and the message says where.
  incomplete.Completed();
  if (!accessCarried) throw ReplaceError::KeptBoth(paths, work);

  SwapPairIn(paths, work, env);
  // The old pair now lies under the work names. Both new files were made durable before the swap,
  // so a late failure that closing might report has nothing left to lose.
  RemoveHeldFiles({work.DataPath, work.IndexPath}, env, [&] {
    dataInput.reset();
    indexInput.reset();
    workData.reset();
    workIndex.reset();
  });
  observer.ShowStatus("Ready");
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

}  // namespace
