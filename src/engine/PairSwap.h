#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Env.h"
#include "StaticsPaths.h"

// How a swap of two names ended.
enum class SwapOutcome {
  kSwapped,    // each name holds what the other held
  kUnchanged,  // it failed, and each name holds what it held
  kStuck,      // it failed part way, and undoing failed too
};

// Swaps the names of the files at a and b, so that each holds what the other
// held. In one atomic step where the file system can; elsewhere in three
// renames through swap, a name beside b that nothing else uses (b to swap, a
// to b, swap to a), each rename made durable (its directory synced) before
// the next, so that at most one file is ever between two names on a drive
// whose rename is two writes (exFAT); undone as far as possible when one
// fails. whereA and whereB, where given, hold the names of the files now at a
// and b and follow each file rename by rename, so that a caller can tell where
// each lies whatever failed. A sync between the renames that fails does not
// stop the swap: the sync the caller makes after it fails too.
SwapOutcome SwapFiles(const std::string& a, const std::string& b, const std::string& swap, Env& env,
                      std::string* whereA = nullptr, std::string* whereB = nullptr);

// What a run looks at and records around the swaps; each is called with
// true for the data, false for the index.
struct SwapSteps {
  // Right before a kind is swapped: whether its input is still the file the
  // run opened and read, unchanged.
  std::function<bool(bool data)> InputAsOpened;
  // Right before a kind is swapped: whether its work name still holds the
  // run's own file, unchanged since the final sync.
  std::function<bool(bool data)> WorkStillOurs;
  // Right after it is swapped: whether the input name now holds the run's file.
  std::function<bool(bool data)> InputHoldsOurs;
  // Once the data's swap is durable, before the index is swapped.
  std::function<void()> DataSwapped;
  // The last look, once both swaps are durable: false when the old pair must
  // stay after all (another program changed it).
  std::function<bool()> StillAsRead;
};

// Puts the complete new pair under work in the place of the old pair under
// inputs, data first, making each swap durable before the next step; the old
// pair then lies under the work names, for the caller to remove. Every file
// may be held open. When StillAsRead returns false the swaps are undone
// (and that made durable as far as it can be) and SwapPairIn returns false.
//
// Throws ReplaceError when it cannot: the swaps made are undone first, so that
// both inputs hold the old pair and the work names the new one, and the
// message names each input kept and its copy. A work name that no longer
// holds the run's file is refused (ReplaceError::WorkFileChanged), the file
// there kept. When even undoing fails, the message says which name holds each
// file of both pairs, as they lie; the next run finishes from its record.
bool SwapPairIn(const StaticsPaths& inputs, const StaticsPaths& work, Env& env,
                const SwapSteps& steps = {});

// Makes the names of the pair's directory durable: the data's directory, and
// the index's too when it is another one. Throws DirectoryWriteError.
void SyncPairDirectories(const StaticsPaths& paths, Env& env);

// Removes the files at paths (an old pair, under names no run may keep), in
// their order, each once the one before it is gone, while the caller still
// holds them open, so that no other run can have put files of its own under
// those names yet; a name that no longer holds the file given with it (by
// device and number) is another program's and is left alone. Where the
// system cannot remove an open file (Windows), close() closes everything held
// and the removal goes on once more. close() runs exactly once. Returns the
// paths whose file is still there.
std::vector<std::string> RemoveHeldFiles(
    const std::vector<std::pair<std::string, FileIdentity>>& files, Env& env,
    const std::function<void()>& close);

// One old file a run moves to the trash: where it lies, which file it is
// (device and number), and the input name it is to be restored as.
struct OldFile {
  std::string Path;
  FileIdentity File;
  std::string RestoreAs;
};

// What moving an old pair to the trash did.
struct TrashedFiles {
  std::vector<std::string> Where;  // per file given: its place in the trash, "" when not there
  std::vector<std::string> Left;   // the paths whose file is still there
  // Why a file was removed instead, "" when none was.
  std::string RemovedBecause;
};

// Moves the files given (an old pair, under names no run may keep) to the
// trash, in their order, each once the one before it is gone, as
// RemoveHeldFiles removes them: a name that no longer holds its file is left
// alone, and where the system cannot move an open file (Windows), close()
// closes everything held and the moves go on once more. A file that its
// drive has no trash for, or that the trash refuses, is removed instead.
// close() runs exactly once.
TrashedFiles TrashHeldFiles(const std::vector<OldFile>& files, Env& env,
                            const std::function<void()>& close);
