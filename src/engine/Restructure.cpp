#include "Restructure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "BackgroundFlush.h"
#include "BlockCopy.h"
#include "InterruptedFix.h"
#include "NameClash.h"
#include "PairSwap.h"
#include "SignalDeferral.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

// The first entryCount entries of the index, read whole.
std::vector<uint8_t> ReadEntries(InputFile& index, const std::string& path, uint32_t entryCount) {
  std::vector<uint8_t> entries(static_cast<size_t>(entryCount) * kEntrySize);
  size_t have = 0;
  while (have < entries.size()) {
    const size_t got = index.Read(entries.data() + have, entries.size() - have);
    if (got == 0) throw StaticsFormatError::ShortIndex(path, entryCount);
    have += got;
  }
  return entries;
}

// Refuses, before anything is written, a pair whose in-use blocks the data
// file does not hold or whose normal form would not fit 32-bit offsets.
void CheckEntries(const std::vector<uint8_t>& entries, uint64_t dataSize,
                  const StaticsPaths& paths) {
  uint64_t running = 0;
  const uint32_t count = static_cast<uint32_t>(entries.size() / kEntrySize);
  for (uint32_t i = 0; i < count; ++i) {
    const auto entry = StaticsIndexEntry::Decode(&entries[i * kEntrySize]);
    if (!entry.IsInUse()) continue;
    if (BlockPastEnd(entry, dataSize)) {
      throw StaticsFormatError::PastEnd(i, paths.IndexPath, paths.DataPath);
    }
    running += entry.BlockLength;
    if (PackedSizeTooLarge(running)) throw StaticsFormatError::TooLarge(i);
  }
}

unsigned WorkFileMode(const std::string& input, Env& env) {
  return (env.FileMode(input).value_or(0666) & 0777) | 0200;
}

// Passes the run's progress on, and stops the run at the next entry once the
// user asked the program to end (Ctrl+C, a termination request).
class StoppableObserver final : public RestructureObserver {
 public:
  StoppableObserver(RestructureObserver& observer, const SignalDeferral& signals)
      : observer_(observer), signals_(signals) {}
  void ShowStatus(const std::string& text) override { observer_.ShowStatus(text); }
  void StartProgress(uint32_t total) override { observer_.StartProgress(total); }
  void StepProgress() override {
    if (signals_.Requested()) throw StopRequested();
    observer_.StepProgress();
  }

  // Thrown from the copy; never leaves the run.
  struct StopRequested {};

 private:
  RestructureObserver& observer_;
  const SignalDeferral& signals_;
};

// The work files of a run that stops before the new pair is in place:
// closed, then removed (a file still open cannot be removed everywhere).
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

// Refuses the replacement, before any name changes, when an input is no
// longer the file the run opened and read: another program that does not
// lock wrote to it, resized it, or put another file under its name.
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

// Gives each work file its input's access, so that a private pair stays
// private. False for a read-only input, or access that cannot be carried
// over: both inputs are then kept, so that an index never stays beside data
// it does not describe.
bool CarryOverAccess(const StaticsPaths& inputs, const StaticsPaths& work, Env& env) {
  return !env.IsReadOnly(inputs.DataPath) && !env.IsReadOnly(inputs.IndexPath) &&
         env.CopyAccess(inputs.DataPath, work.DataPath) &&
         env.CopyAccess(inputs.IndexPath, work.IndexPath);
}

}  // namespace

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

void Restructure(const StaticsPaths& paths, RestructureObserver& observer) {
  Restructure(paths, observer, Env::Default(), kEntryCount);
}

void Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                 uint32_t entryCount) {
  // A Fix that was stopped while it put its pair in place is finished first,
  // so that a half-replaced pair is never restructured as it stands.
  FinishInterruptedFix(paths, observer, env, entryCount);
  if (ReportMissingInputs(paths, observer, env)) return;
  observer.ShowStatus("Restructure..... please wait.");

  auto dataInput = env.OpenInput(paths.DataPath);
  auto indexInput = env.OpenInput(paths.IndexPath);
  const FileIdentity dataAtOpen = dataInput->Identity();
  const FileIdentity indexAtOpen = indexInput->Identity();
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
  if (const auto clash = WorkNameClash(paths, work, env)) throw EFCreateError(*clash);

  std::vector<uint8_t> entries = ReadEntries(*indexInput, paths.IndexPath, entryCount);
  CheckEntries(entries, dataInput->Size(), paths);

  // From here on a request to end the program removes the work files first,
  // or, once the replacement has begun, waits until it is done.
  SignalDeferral signals;
  StoppableObserver stoppable(observer, signals);
  {
    // Created no more open than the inputs, and always writable by their
    // owner, so that a later run can overwrite a copy left behind.
    auto workData = env.CreateOutput(work.DataPath, WorkFileMode(paths.DataPath, env));
    auto workIndex = env.CreateOutput(work.IndexPath, WorkFileMode(paths.IndexPath, env));
    IncompleteWorkFiles incomplete(env, work, workData, workIndex);

    try {
      stoppable.StartProgress(entryCount);
      // Joined, on every path, before the work files are closed.
      BackgroundFlush flush(*workData);
      CopyBlocks(entries, *dataInput, paths.DataPath, *workData, *workIndex, flush, stoppable);
      flush.Finish();
    } catch (const StoppableObserver::StopRequested&) {
      return;  // the work files go; the deferral then ends the process
    }
    {
      OldPagesDropped dropped(*dataInput);
      workData->Sync();
      workIndex->Sync();
    }
    if (signals.Requested()) return;
    const bool accessCarried = CarryOverAccess(paths, work, env);
    // The last look at the inputs comes right before the swap, so that an
    // outside change has the least room to slip in unseen.
    RefuseChangedInputs(paths, *dataInput, dataAtOpen, *indexInput, indexAtOpen, env);
    incomplete.Completed();
    if (!accessCarried) throw ReplaceError::KeptBoth(paths, work);
    // All four files stay open and held until the new pair is in place, so
    // that no other run can read a pair that is half replaced.
    SwapPairIn(paths, work, env);
    // The old pair, now under the work names, is removed while it is still
    // held, so that no other run can have put files of its own there yet;
    // where an open file cannot be removed, once it is closed.
    const bool dataRemoved = env.DeleteFile(work.DataPath);
    const bool indexRemoved = env.DeleteFile(work.IndexPath);
    // Both new files were made durable before the swap, so a late failure
    // that closing might report has nothing left to lose.
    dataInput.reset();
    indexInput.reset();
    workData.reset();
    workIndex.reset();
    if (!dataRemoved) env.DeleteFile(work.DataPath);
    if (!indexRemoved) env.DeleteFile(work.IndexPath);
  }
  observer.ShowStatus("Ready");
}
