#include "PairSwap.h"

#include <optional>
#include <utility>

#include "Exception.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

SwapOutcome SwapFiles(const std::string& a, const std::string& b, const std::string& swap, Env& env,
                      std::string* whereA, std::string* whereB) {
  std::string ignoredA, ignoredB;
  std::string& atA = whereA != nullptr ? *whereA : ignoredA;
  std::string& atB = whereB != nullptr ? *whereB : ignoredB;
  switch (env.ExchangeFiles(a, b)) {
    case Env::Exchange::kDone:
      std::swap(atA, atB);
      return SwapOutcome::kSwapped;
    case Env::Exchange::kFailed:
      return SwapOutcome::kUnchanged;
    case Env::Exchange::kUnsupported:
      break;
  }
  // Each rename durable before the next: a drive that writes a rename as a
  // removal and an entry elsewhere (exFAT) may lose the name of the file in a
  // cut inside it, and the recovery needs the other pair whole then, so only
  // one file may ever be between two names.
  // A sync that fails here is not the swap's failure: the caller's sync after
  // the swap fails too, and undoes it, while the record tells where each is.
  const auto durable = [&] {
    try {
      env.SyncDirectoryOf(b);
    } catch (const DirectoryWriteError&) {
    }
  };
  if (!env.RenameNoReplace(b, swap)) return SwapOutcome::kUnchanged;
  atB = swap;
  durable();
  if (!env.RenameNoReplace(a, b)) {
    if (!env.RenameNoReplace(swap, b)) return SwapOutcome::kStuck;
    atB = b;
    return SwapOutcome::kUnchanged;
  }
  atA = b;
  durable();
  if (!env.RenameNoReplace(swap, a)) {
    if (!env.RenameNoReplace(b, a)) return SwapOutcome::kStuck;
    atA = a;
    if (!env.RenameNoReplace(swap, b)) return SwapOutcome::kStuck;
    atB = b;
    return SwapOutcome::kUnchanged;
  }
  atB = a;
  return SwapOutcome::kSwapped;
}

namespace {

// Where each of the four files lies, rename by rename.
struct Places {
  std::string OldData, NewData, OldIndex, NewIndex;
};

// Both inputs kept; where a swap in three renames found its swap name taken,
// the message says so, since only the user can tell what that file is.
ReplaceError KeptBoth(const std::string& cause, const StaticsPaths& inputs,
                      const StaticsPaths& work, Env& env) {
  std::string message =
      (cause.empty() ? "" : cause + ".\n") + ReplaceError::KeptBoth(inputs, work).Message();
  for (const std::string* path : {&work.DataPath, &work.IndexPath}) {
    const std::string swap = MakeSwapPath(*path);
    if (env.FileExists(swap) || env.IdentityOf(swap)) {
      message += ".\n" + swap + " is in the way: move it elsewhere and Fix again";
    }
  }
  return ReplaceError(message);
}

// The swaps failed and could not all be undone: where each file lies now.
ReplaceError Stuck(const std::string& cause, const StaticsPaths& inputs, const StaticsPaths& work,
                   const Places& p) {
  if (p.NewData == inputs.DataPath && p.OldData == work.DataPath &&
      p.OldIndex == inputs.IndexPath && p.NewIndex == work.IndexPath) {
    return ReplaceError::HalfReplaced(cause, inputs, work);
  }
  return ReplaceError((cause.empty() ? "" : cause + ".\n") + "Cannot replace " + inputs.DataPath +
                      " and " + inputs.IndexPath + ".\nThe old data is under " + p.OldData +
                      ", the old index under " + p.OldIndex + "; the restructured data is under " +
                      p.NewData + ", the restructured index under " + p.NewIndex +
                      ". The next Fix of this pair finishes the replacement");
}

class Swapper {
 public:
  Swapper(const StaticsPaths& inputs, const StaticsPaths& work, Env& env)
      : inputs_(inputs),
        work_(work),
        env_(env),
        places_{inputs.DataPath, work.DataPath, inputs.IndexPath, work.IndexPath} {}

  // Swaps the work file with its input, whichever of the two files each
  // name holds now.
  SwapOutcome Data() {
    return Swap(work_.DataPath, inputs_.DataPath, places_.NewData, places_.OldData);
  }
  SwapOutcome Index() {
    return Swap(work_.IndexPath, inputs_.IndexPath, places_.NewIndex, places_.OldIndex);
  }

  // Puts the old pair back after both were swapped: the index first, then
  // the data. Returns when it could; else throws what the failure (cause)
  // then means, notDurable saying that the names may not survive a crash.
  void UndoBoth(const std::string& cause, bool notDurable) {
    const SwapOutcome index = Index();
    if (index == SwapOutcome::kUnchanged) {
      throw ReplaceError(cause + ".\n" + inputs_.DataPath + " and " + inputs_.IndexPath +
                         " hold the restructured pair" +
                         (notDurable ? ", but the change may not survive a crash" : "") +
                         "; the old pair is under " + places_.OldData + " and " + places_.OldIndex);
    }
    if (index == SwapOutcome::kStuck || Data() != SwapOutcome::kSwapped) {
      throw Stuck(cause, inputs_, work_, places_);
    }
  }

  const Places& places() const { return places_; }

 private:
  // newAt and oldAt are where the new and the old file of one kind lie, each
  // under one of the two names.
  SwapOutcome Swap(const std::string& work, const std::string& input, std::string& newAt,
                   std::string& oldAt) {
    std::string* atWork = newAt == work ? &newAt : &oldAt;
    std::string* atInput = atWork == &newAt ? &oldAt : &newAt;
    return SwapFiles(work, input, MakeSwapPath(work), env_, atWork, atInput);
  }

  const StaticsPaths& inputs_;
  const StaticsPaths& work_;
  Env& env_;
  Places places_;
};

}  // namespace

bool SwapPairIn(const StaticsPaths& inputs, const StaticsPaths& work, Env& env,
                const SwapSteps& steps) {
  const auto ours = [](const std::function<bool(bool)>& look, bool data) {
    return !look || look(data);
  };
  Swapper swapper(inputs, work, env);
  if (!ours(steps.InputAsOpened, true)) throw ReplaceError::Changed(inputs.DataPath);
  if (!ours(steps.WorkStillOurs, true)) {
    throw ReplaceError::WorkFileChanged(inputs.DataPath, work.DataPath);
  }
  switch (swapper.Data()) {
    case SwapOutcome::kSwapped:
      break;
    case SwapOutcome::kUnchanged:
      throw KeptBoth("", inputs, work, env);
    case SwapOutcome::kStuck:
      throw Stuck("", inputs, work, swapper.places());
  }
  // The data back, so that the index never stays beside data it does not describe.
  const auto undoData = [&](const ReplaceError& refusal) {
    if (swapper.Data() == SwapOutcome::kSwapped) throw refusal;
    throw Stuck("", inputs, work, swapper.places());
  };
  if (!ours(steps.InputHoldsOurs, true)) {
    undoData(ReplaceError::WorkFileChanged(inputs.DataPath, work.DataPath));
  }
  // The recovery does not rely on this sync: both copies and the "complete"
  // entry are durable, so it goes forward whichever of the two swaps
  // persisted, the index's without the data's included. It makes the
  // data-swapped entry true, keeps the index's first rename from being under
  // way with the data's last, so that at most one file is ever between two
  // names, and finds a directory that cannot be synced while only the data
  // is to be put back.
  try {
    SyncPairDirectories(inputs, env);
  } catch (const DirectoryWriteError& e) {
    undoData(KeptBoth(e.Message(), inputs, work, env));
  }
  try {
    if (steps.DataSwapped) steps.DataSwapped();
  } catch (const Exception& e) {
    undoData(KeptBoth(e.Message(), inputs, work, env));
  }
  // The index is looked at right before its own swap: a program that wrote
  // to it while the data was swapped keeps its change.
  if (!ours(steps.InputAsOpened, false)) undoData(ReplaceError::Changed(inputs.IndexPath));
  if (!ours(steps.WorkStillOurs, false)) {
    undoData(ReplaceError::WorkFileChanged(inputs.IndexPath, work.IndexPath));
  }
  switch (swapper.Index()) {
    case SwapOutcome::kSwapped:
      break;
    case SwapOutcome::kUnchanged:
      undoData(KeptBoth("", inputs, work, env));
      break;
    case SwapOutcome::kStuck:
      // Undoing the data now would leave neither index beside its data.
      throw Stuck("", inputs, work, swapper.places());
  }
  if (!ours(steps.InputHoldsOurs, false)) {
    swapper.UndoBoth("Cannot replace " + inputs.IndexPath, false);
    throw ReplaceError::WorkFileChanged(inputs.IndexPath, work.IndexPath);
  }
  // Both swaps durable before the last look, the "swapped" entry and the
  // removals: those take the old files from the work names, which hold them
  // only once the swaps persist.
  try {
    SyncPairDirectories(inputs, env);
  } catch (const DirectoryWriteError& e) {
    // Not durable, so not done: put the old pair back. Whichever of these
    // names survive a crash, the next run finishes from its record.
    swapper.UndoBoth(e.Message(), true);
    throw KeptBoth(e.Message(), inputs, work, env);
  }
  // The last look comes after the sync, so that nothing the look did not
  // see can happen between it and the removal but the removal itself.
  if (steps.StillAsRead && !steps.StillAsRead()) {
    swapper.UndoBoth("Another program changed the old pair while it was being replaced", false);
    // The old pair back durably before the caller removes the copies and the
    // record: else a cut could keep the record's removal and lose the undo,
    // leaving the new pair in place and the changed old one under a work
    // name that no record names.
    try {
      SyncPairDirectories(inputs, env);
    } catch (const DirectoryWriteError&) {
      // The record still tells the next run which name holds what.
    }
    return false;
  }
  return true;
}

void SyncPairDirectories(const StaticsPaths& paths, Env& env) {
  env.SyncDirectoryOf(paths.DataPath);
  if (DirectoryOf(paths.IndexPath) != DirectoryOf(paths.DataPath)) {
    env.SyncDirectoryOf(paths.IndexPath);
  }
}

std::vector<std::string> RemoveHeldFiles(
    const std::vector<std::pair<std::string, FileIdentity>>& files, Env& env,
    const std::function<void()>& close) {
  // In order, each only once the one before it is gone: what a failure
  // leaves is then always a layout the next run recognises.
  std::vector<std::pair<std::string, FileIdentity>> left = files;
  const auto removeInOrder = [&] {
    while (!left.empty()) {
      const auto& [path, file] = left.front();
      const std::optional<FileIdentity> there = env.IdentityOf(path);
      if (there && there->SameFile(file) && !env.DeleteFile(path)) break;
      left.erase(left.begin());
    }
  };
  removeInOrder();
  close();
  removeInOrder();
  std::vector<std::string> paths;
  for (const auto& [path, file] : left) paths.push_back(path);
  return paths;
}

TrashedFiles TrashHeldFiles(const std::vector<OldFile>& files, Env& env,
                            const std::function<void()>& close) {
  TrashedFiles done;
  done.Where.resize(files.size());
  size_t next = 0;
  // In order, each only once the one before it is gone, as the removal goes.
  const auto moveInOrder = [&](bool closed) {
    for (; next < files.size(); ++next) {
      const OldFile& f = files[next];
      const std::optional<FileIdentity> there = env.IdentityOf(f.Path);
      if (!there || !there->SameFile(f.File)) continue;
      const TrashOutcome moved = MoveToTrash(env, f.Path, f.RestoreAs);
      switch (moved.What) {
        case TrashOutcome::Kind::kTrashed:
          done.Where[next] = moved.Where;
          continue;
        case TrashOutcome::Kind::kRemovedInstead:
          done.RemovedBecause = "the Recycle Bin removed it for good (too large for the bin)";
          continue;
        case TrashOutcome::Kind::kFailed:
          // Held open: once more after closing.
          if (!closed) return;
          if (!env.DeleteFile(f.Path)) return;
          done.RemovedBecause = "the trash refused it";
          continue;
        case TrashOutcome::Kind::kNoTrash:
          if (!env.DeleteFile(f.Path)) return;
          done.RemovedBecause = "there is no trash on its drive that this user may use";
          continue;
      }
    }
  };
  moveInOrder(false);
  close();
  moveInOrder(true);
  for (size_t i = next; i < files.size(); ++i) done.Left.push_back(files[i].Path);
  return done;
}
