#include "Restructure.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "BackgroundFlush.h"
#include "BlockCopy.h"
#include "ContentHash.h"
#include "IndexEntries.h"
#include "IntentRecord.h"
#include "InterruptedFix.h"
#include "NormalFormPlan.h"
#include "PairSwap.h"
#include "RefusalChecks.h"
#include "Replacement.h"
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
// be removed everywhere). Where one cannot be removed, keepRecord is called:
// the record, which names it, must stay for the next run to remove it.
class IncompleteWorkFiles {
 public:
  IncompleteWorkFiles(Env& env, const StaticsPaths& work, std::unique_ptr<HashingOutputFile>& data,
                      std::unique_ptr<HashingOutputFile>& index, std::function<void()> keepRecord)
      : env_(env), work_(work), data_(data), index_(index), keepRecord_(std::move(keepRecord)) {}
  ~IncompleteWorkFiles() {
    if (complete_) return;
    data_.reset();
    index_.reset();
    bool left = false;
    for (const std::string* path : {&work_.DataPath, &work_.IndexPath}) {
      left = (!env_.DeleteFile(*path) && env_.IdentityOf(*path).has_value()) || left;
    }
    if (left) keepRecord_();
  }
  IncompleteWorkFiles(const IncompleteWorkFiles&) = delete;
  IncompleteWorkFiles& operator=(const IncompleteWorkFiles&) = delete;
  void Completed() { complete_ = true; }

 private:
  Env& env_;
  const StaticsPaths& work_;
  std::unique_ptr<HashingOutputFile>& data_;
  std::unique_ptr<HashingOutputFile>& index_;
  std::function<void()> keepRecord_;
  bool complete_ = false;
};

// Gives each work file its input's access; false when both inputs must be kept.
bool CarryOverAccess(const StaticsPaths& inputs, const StaticsPaths& work, Env& env);

// Throws ReplaceError::Changed when an input is no longer the file the run
// opened and read.
void RefuseChangedInputs(const StaticsPaths& inputs, const InputFile& data,
                         const FileIdentity& dataAtOpen, const InputFile& index,
                         const FileIdentity& indexAtOpen, Env& env);

// The input whose old file, now under its work name, is no longer as it was
// right after its swap; nothing when both are.
std::optional<std::string> ChangedOldFile(const StaticsPaths& inputs, const StaticsPaths& work,
                                          const InputFile& data, const FileIdentity& dataAtOpen,
                                          const InputFile& index, const FileIdentity& indexAtOpen,
                                          Env& env);

// Removes an empty file of the user's under a swap name, which the swap needs free.
void RemoveEmptySwapFiles(const PairNames& names, Env& env);

// A file as the record knows it: its identity, and its content once known,
// else the size it has or will reach.
RecordedFile MakeRecordedFile(const FileIdentity& id, uint64_t size) {
  RecordedFile f;
  f.Device = id.Device;
  f.Inode = id.Inode;
  f.Content.Size = size;
  return f;
}
RecordedFile MakeRecordedFile(const FileIdentity& id, const ContentHash& content) {
  RecordedFile f = MakeRecordedFile(id, content.Size);
  f.Content = content;
  f.Known = true;
  return f;
}

// The run's record, removed when the run ends before its swaps (its work files
// gone with it, see IncompleteWorkFiles, declared after it so that they go
// first), unless Keep() was called: from the swaps on, only the end of the
// run, or the next run, removes it.
class RunRecord {
 public:
  explicit RunRecord(Journal& log) : log_(log) {}
  ~RunRecord() {
    if (!kept_) log_.Discard();
  }
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  void Keep() { kept_ = true; }

 private:
  Journal& log_;
  bool kept_ = false;
};

// Whether, after a refused swap, the inputs hold the old pair again and the
// work names the run's own files: only then does the record say so.
bool BothKept(const StaticsPaths& inputs, const StaticsPaths& work, const FileIdentity& dataOld,
              const FileIdentity& indexOld, const FileIdentity& dataMade,
              const FileIdentity& indexMade, Env& env) {
  const auto holds = [&](const std::string& name, const FileIdentity& file) {
    const std::optional<FileIdentity> there = env.IdentityOf(name);
    return there && there->SameFile(file);
  };
  return holds(inputs.DataPath, dataOld) && holds(inputs.IndexPath, indexOld) &&
         holds(work.DataPath, dataMade) && holds(work.IndexPath, indexMade);
}

// The old pair's names durable before the run's copies and record go: else a
// cut could keep their removal and lose the undo of a swap.
bool OldPairBackDurably(const StaticsPaths& paths, Env& env) {
  try {
    SyncPairDirectories(paths, env);
    return true;
  } catch (const DirectoryWriteError&) {
    return false;
  }
}

}  // namespace

RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer) {
  return Restructure(paths, observer, Env::Default(), RunOptions{}, StopToken()).Outcome;
}

RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer,
                       const StopToken& stop) {
  return Restructure(paths, observer, Env::Default(), RunOptions{}, stop).Outcome;
}

RunResult Restructure(const StaticsPaths& paths, RestructureObserver& observer,
                      const RunOptions& options, const StopToken& stop) {
  return Restructure(paths, observer, Env::Default(), options, stop);
}

RunOutcome Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                       uint32_t entryCount, const StopToken& stop) {
  RunOptions options;
  options.EntryCount = entryCount;
  return Restructure(paths, observer, env, options, stop).Outcome;
}

RunResult Restructure(const StaticsPaths& typed, RestructureObserver& observer, Env& env,
                      const RunOptions& options, const StopToken& stop) {
  const uint32_t entryCount = options.EntryCount;
  RunResult result;
  // One spelling for every name of the run, however the pair was typed.
  StaticsPaths paths = StoredPaths(typed, env);
  // A Fix that was stopped while it put its pair in place is finished (or
  // undone) first, from its record, so that a half-replaced pair is never
  // restructured as it stands.
  FinishInterruptedFix(paths, observer, env);
  if (ReportMissingInputs(typed, observer, env)) {
    result.Outcome = RunOutcome::kInputMissing;
    return result;
  }
  // Spelled again: the recovery may have put a file back under a name that
  // did not exist before, in the spelling its record keeps.
  paths = StoredPaths(typed, env);
  observer.ShowStatus("Restructure..... please wait.");

  // Before the opens, or the second would fail on the run's own hold of the first.
  RefuseOneFileTwice(paths, env);
  // Opened not shared, and held to the end, so that no other run can read a
  // pair that is half replaced.
  auto dataInput = env.OpenInput(paths.DataPath);
  auto indexInput = env.OpenInput(paths.IndexPath);
  const FileIdentity dataAtOpen = dataInput->Identity();
  const FileIdentity indexAtOpen = indexInput->Identity();
  // The one pass over the index: what the refusals test and the copy writes,
  // and whether the pair is in normal form already.
  const NormalFormPlan plan(ReadIndexBytes(*indexInput, entryCount), dataInput->Size(), kPieceSize);
  result.SizeBefore = dataAtOpen.Size + indexAtOpen.Size;
  result.SizeAfter = plan.PackedSize() + plan.IndexSize();
  // A pair in normal form is its own restructured pair: nothing is written.
  if (plan.InNormalForm(entryCount, indexAtOpen.Size)) {
    RefuseBeforeWriting(PairAsRead{paths, &plan, entryCount, dataInput.get(), indexInput.get(),
                                   {}, /*InNormalForm=*/true},
                        env);
    observer.StartProgress(entryCount);
    for (uint32_t n = 0; n < entryCount; ++n) {
      if (stop.Requested()) {
        result.Outcome = RunOutcome::kStopped;
        return result;
      }
      observer.StepProgress();
    }
    observer.ShowStatus("Ready");
    result.Outcome = RunOutcome::kAlreadyNormal;
    return result;
  }
  StaticsPaths work;
  IntentRecord record;
  // Declared in this order, so that on the way out the work files go before
  // the record that names them, and the helpers are joined before any file
  // closes.
  std::optional<Journal> log;
  std::optional<RunRecord> running;
  std::unique_ptr<HashingOutputFile> workData, workIndex;
  std::optional<IncompleteWorkFiles> incomplete;
  std::optional<BackgroundHashes> oldHashes;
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
        // The record first, then the work files, empty; before anything is
        // written to them the record names them and is durable with all three
        // names, so that whatever lies under a work or swap name from then on
        // is known to be this run's. (An empty record, or empty work files,
        // hold nothing.)
        const PairNames names = NamesOfPair(paths);
        record.DataName = BaseNameOf(paths.DataPath);
        record.IndexName = RecordedIndexName(paths.DataPath, paths.IndexPath, env);
        record.OldData = MakeRecordedFile(dataAtOpen, dataAtOpen.Size);
        record.OldIndex = MakeRecordedFile(indexAtOpen, indexAtOpen.Size);
        record.ToTrash = options.Trash;
        log.emplace(names.Record, env);
        running.emplace(*log);
        workData = std::make_unique<HashingOutputFile>(
            env.CreateOutput(work.DataPath, WorkFileMode(paths.DataPath, env), true));
        try {
          workIndex = std::make_unique<HashingOutputFile>(
              env.CreateOutput(work.IndexPath, WorkFileMode(paths.IndexPath, env), true));
        } catch (const FileLockError&) {
          // Another program opened the new work index: what this run made goes.
          // (Any other failure leaves the empty work data file in place.)
          workData.reset();
          env.DeleteFile(work.DataPath);
          throw;
        }
        incomplete.emplace(env, work, workData, workIndex, [&running] { running->Keep(); });
        workData->Reserve(plan.PackedSize());
        workIndex->Reserve(plan.IndexSize());
        record.Step = FixStep::kCopying;
        record.NewData = MakeRecordedFile(workData->Identity(), plan.PackedSize());
        record.NewIndex = MakeRecordedFile(workIndex->Identity(), plan.IndexSize());
        // The entry and the three names durable before the first write: the
        // recovery knows a written work file as this run's only by this entry,
        // and a cut must never leave one with no record that names it (it
        // would be in the way of every later Fix).
        log->Advance(record);
        SyncPairDirectories(work, env);
        RemoveEmptySwapFiles(names, env);
        // The old pair's hashes, on a helper the copy starts on its mapping of
        // the data. They are of what the files hold, not of the index bytes in
        // hand, so that the record's old hashes are what the recovery finds.
        oldHashes.emplace(*indexInput, *dataInput);
        observer.StartProgress(entryCount);
        flush.emplace(*workData);
        return CopyOutputs{workData.get(), workIndex.get(), &*flush, &*oldHashes};
      },
      observer, stop);
  // Not copied: stopped, the work files (if any) go; the program ends as it was asked to.
  const auto stopped = [&result] {
    result.Outcome = RunOutcome::kStopped;
    result.SizeBefore = result.SizeAfter = 0;
    return result;
  };
  if (!copied) return stopped();
  flush->Finish();
  flush.reset();
  // Before the final sync, so that the access given is durable with the data.
  const bool accessCarried = CarryOverAccess(paths, work, env);
  std::tie(record.OldIndex.Content, record.OldData.Content) = oldHashes->Results();
  record.OldIndex.Known = record.OldData.Known = true;
  // What each work file is with its last byte appended. What the record
  // vouches for is what the files hold: both are read back, so that bytes
  // another program wrote into a work file during the copy are never taken
  // for the run's; such a file is left as that program left it (and, without
  // the record, in the way of the next run). The read-back runs on helpers
  // while this thread makes the files durable (it reads the cached pages, which
  // a sync leaves as they are).
  const FileIdentity dataWritten = workData->Identity();
  const FileIdentity indexWritten = workIndex->Identity();
  std::pair<ContentHash, ContentHash> held;
  {
    WrittenHashes readBack(*workData, *workIndex);
    // The old data's cached pages are freed while the new pair is made
    // durable, rather than inside the close that frees the deleted file.
    OldDataPageRelease dropped(*dataInput);
    // Both copies durable before the "complete" entry, on whose word the
    // recovery goes forward once a swap has begun: a swap must never expose
    // a torn copy. (The data's bytes and size are durable already where the
    // background flush had its thread, by its last flush, waited for above;
    // this sync also makes the access carried over and the file's times
    // durable with them, which no flush does.)
    workData->Sync();
    workIndex->Sync();
    held = readBack.Results();
  }
  // What each work file is once durable: any later write or replacement by
  // another program shows against these before the swaps. (Their names were
  // made durable before they were written.)
  const FileIdentity dataMade = workData->Identity();
  const FileIdentity indexMade = workIndex->Identity();
  // A file that changed during the syncs (a write the read-back may have
  // passed, or a system whose sync moves a file's times) is read back again,
  // now that any later change shows against what it is once durable.
  if (!(dataWritten == dataMade) || !(indexWritten == indexMade)) {
    held = HashesOfWritten(*workData, *workIndex);
  }
  for (const auto& [hash, file, input, name] :
       {std::tuple{&held.first, workData.get(), &paths.DataPath, &work.DataPath},
        std::tuple{&held.second, workIndex.get(), &paths.IndexPath, &work.IndexPath}}) {
    if (!(*hash == file->Hash())) {
      incomplete->Completed();
      throw ReplaceError::WorkFileChanged(*input, *name);
    }
  }
  record.Step = FixStep::kComplete;
  record.NewData = MakeRecordedFile(dataMade, workData->Hash());
  record.NewIndex = MakeRecordedFile(indexMade, workIndex->Hash());
  // Durable before the first swap: the recovery finishes a swap it finds
  // begun only on the word of this entry, with these hashes.
  log->Advance(record);
  // The last moment a stop can still leave the old pair as it was, untouched;
  // from the swaps on, the replacement is completed or undone first.
  if (stop.Requested()) return stopped();

  // The last look at the inputs before the swaps.
  // (A change refused here takes the work files and the record with it.)
  RefuseChangedInputs(paths, *dataInput, dataAtOpen, *indexInput, indexAtOpen, env);
  if (!accessCarried) {
    // The copies are complete and durable: they stay under the work names for
    // the user, and the message says where; the record says so, so that the
    // next Fix knows them as this program's own.
    incomplete->Completed();
    running->Keep();
    record.Step = FixStep::kKept;
    log->Advance(record);
    throw ReplaceError::KeptBoth(paths, work);
  }

  // Where the old files lie after their swap, and how: the last look compares
  // them, change time included, with what they are right after the swap.
  FileIdentity oldDataSwapped{}, oldIndexSwapped{};
  SwapSteps steps;
  steps.WorkStillOurs = [&](bool data) {
    const std::optional<FileIdentity> there = env.IdentityOf(data ? work.DataPath : work.IndexPath);
    const FileIdentity& made = data ? dataMade : indexMade;
    const FileIdentity now = (data ? *workData : *workIndex).Identity();
    return there && *there == made && now == made;
  };
  steps.InputHoldsOurs = [&](bool data) {
    const std::optional<FileIdentity> there =
        env.IdentityOf(data ? paths.DataPath : paths.IndexPath);
    if (!there || !there->SameFile(data ? dataMade : indexMade)) return false;
    (data ? oldDataSwapped : oldIndexSwapped) = (data ? *dataInput : *indexInput).Identity();
    return true;
  };
  steps.InputAsOpened = [&](bool data) {
    const std::optional<FileIdentity> now = env.IdentityOf(data ? paths.DataPath : paths.IndexPath);
    const FileIdentity& atOpen = data ? dataAtOpen : indexAtOpen;
    return now && *now == atOpen && (data ? *dataInput : *indexInput).Identity() == atOpen;
  };
  // The recovery reads this step as it reads "complete" (it goes forward
  // from either, whichever swap persisted): the entry tells what was done,
  // and nothing in the recovery relies on it or its sync.
  steps.DataSwapped = [&] {
    record.Step = FixStep::kDataSwapped;
    log->Advance(record);
  };
  std::optional<std::string> changed;
  steps.StillAsRead = [&] {
    changed =
        ChangedOldFile(paths, work, *dataInput, oldDataSwapped, *indexInput, oldIndexSwapped, env);
    return !changed;
  };
  // From here on, whatever ends the run, the record stays until the end says
  // otherwise: the next Fix finishes or undoes from it.
  incomplete->Completed();
  running->Keep();
  // Undone for an input another program changed: its change is kept, and
  // what the run made goes.
  const auto dropWhatTheRunMade = [&] {
    workData.reset();
    workIndex.reset();
    env.DeleteFile(work.DataPath);
    env.DeleteFile(work.IndexPath);
    log->Discard();
  };
  bool swapped = false;
  try {
    swapped = SwapPairIn(paths, work, env, steps);
  } catch (const ReplaceError& e) {
    // Both kept: the copies stay under the work names, as the message says,
    // and the record says so. Where undoing failed it keeps its step.
    if (BothKept(paths, work, dataAtOpen, indexAtOpen, dataMade, indexMade, env)) {
      // An input changed before its own swap: as after the last look.
      if (e.InputChanged() && OldPairBackDurably(paths, env)) {
        dropWhatTheRunMade();
        throw;
      }
      record.Step = FixStep::kKept;
      log->Advance(record);
    }
    throw;
  }
  if (!swapped) {
    dropWhatTheRunMade();
    throw ReplaceError::Changed(*changed);
  }
  // Durable before anything of the old pair goes: from this entry on the
  // recovery never goes back and finishes the old pair's removal even where
  // the pair was edited since; with "complete" last, such a pair beside a
  // half-removed old one would be refused.
  record.Step = FixStep::kSwapped;
  log->Advance(record);
  result.Outcome = RunOutcome::kReplaced;
  // The old pair now lies under the work names, each removed (or moved to
  // the trash) only while its name still holds it. Both new files were made
  // durable before the swap, so a late failure that closing might report has
  // nothing left to lose.
  const auto closeAll = [&] {
    dataInput.reset();
    indexInput.reset();
    workData.reset();
    workIndex.reset();
  };
  std::vector<std::string> left;
  std::string removedBecause;
  if (options.Trash) {
    const TrashedFiles trashed = TrashHeldFiles({{work.DataPath, oldDataSwapped, paths.DataPath},
                                                 {work.IndexPath, oldIndexSwapped, paths.IndexPath}},
                                                env, closeAll);
    left = trashed.Left;
    removedBecause = trashed.RemovedBecause;
    result.DataTrashed = trashed.Where[0];
    result.IndexTrashed = trashed.Where[1];
    result.RemovedForWantOfATrash = !removedBecause.empty();
  } else {
    left = RemoveHeldFiles({{work.DataPath, oldDataSwapped}, {work.IndexPath, oldIndexSwapped}},
                           env, closeAll);
  }
  // The removals durable, then the record goes, last: a cut must not keep
  // the record's removal and lose an old file's, which no record would then
  // let the next Fix remove.
  SyncPairDirectories(work, env);
  if (!left.empty()) {
    // The record stays, so that the next Fix removes them.
    observer.ShowStatus(
        "Ready. " + left.front() + (left.size() > 1 ? " and " + left.back() : "") +
        " could not be removed yet (another program holds " + (left.size() > 1 ? "them" : "it") +
        "); the next Fix of this pair removes " + (left.size() > 1 ? "them" : "it"));
    return result;
  }
  if (!result.DataTrashed.empty() || !result.IndexTrashed.empty()) {
    // Where the way back lies, for the record: its moves are durable.
    record.Step = FixStep::kTrashed;
    record.DataTrashed = result.DataTrashed;
    record.IndexTrashed = result.IndexTrashed;
    // Nothing relies on this entry or its sync: the recovery reads it as
    // "swapped" and finds nothing of the old pair left to move, and nothing
    // reads where it says the old pair went.
    log->Advance(record);
  }
  log->Remove();
  // Said once: the run was asked for the trash and could not give it.
  observer.ShowStatus(removedBecause.empty()
                          ? "Ready"
                          : "Ready. The old pair was removed, not moved to the trash: " +
                                removedBecause);
  return result;
}

bool ReportMissingInputs(const StaticsPaths& paths, RestructureObserver& observer, Env& env) {
  bool missing = false;
  for (const std::string* path : {&paths.DataPath, &paths.IndexPath}) {
    if (!env.FileExists(*path)) {
      // Something there that is no file is a folder (a link to one included).
      const bool folder = env.IdentityOf(*path).has_value();
      observer.ShowStatus("File : " + *path + (folder ? " is a folder" : " does not exist"));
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

// What each old file was right after its swap against what it is now, by
// its name and by the run's handle: the device, the number, the size and both
// times tell a write made since by a program that does not lock (the change
// time also when that program puts the old modification time back), or
// another file put under the name.
std::optional<std::string> ChangedOldFile(const StaticsPaths& inputs, const StaticsPaths& work,
                                          const InputFile& data, const FileIdentity& dataSwapped,
                                          const InputFile& index, const FileIdentity& indexSwapped,
                                          Env& env) {
  for (const auto& [input, name, file, swapped] :
       {std::tuple{&inputs.DataPath, &work.DataPath, &data, &dataSwapped},
        std::tuple{&inputs.IndexPath, &work.IndexPath, &index, &indexSwapped}}) {
    const std::optional<FileIdentity> now = env.IdentityOf(*name);
    if (!now || *now != *swapped) return *input;
    try {
      if (file->Identity() != *swapped) return *input;
    } catch (const Exception&) {
      return *input;  // what cannot be looked at is not known to be as read
    }
  }
  return std::nullopt;
}

// The refusals let only what a run may write over stay there.
void RemoveEmptySwapFiles(const PairNames& names, Env& env) {
  for (const std::string& swap : {names.Swap.DataPath, names.Swap.IndexPath}) {
    if (env.IdentityOf(swap) && MayWriteOver(swap, env)) env.DeleteFile(swap);
  }
}

}  // namespace
