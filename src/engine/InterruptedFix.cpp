#include "InterruptedFix.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Exception.h"
#include "IndexEntries.h"
#include "NameClash.h"
#include "NormalForm.h"
#include "PairSwap.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

// The three names a file of the pair can lie under during a replacement.
enum Place { kInput, kWork, kSwap };
constexpr std::array<Place, 3> kPlaces = {kInput, kWork, kSwap};

struct Names {
  std::array<std::string, 3> Data;
  std::array<std::string, 3> Index;
};

// Where each file of the two pairs lies.
struct Layout {
  Place OldIndex, NewIndex, OldData, NewData;
};

// The files found under the names, held open (not shared) while they are looked at.
struct Found {
  std::array<std::unique_ptr<InputFile>, 3> Data;
  std::array<std::unique_ptr<InputFile>, 3> Index;
  std::array<std::vector<uint8_t>, 3> Entries;  // the first entries of each index file
  void CloseAll() {
    for (auto& file : Data) file.reset();
    for (auto& file : Index) file.reset();
  }
};

// Whether newEntries is the normal form of oldEntries, byte for byte, and
// that normal form's data size.
bool IsNormalFormOf(const std::vector<uint8_t>& oldEntries, const std::vector<uint8_t>& newEntries,
                    uint64_t& packed) {
  if (oldEntries.size() != newEntries.size()) return false;
  bool normal = true;
  packed = WalkNormalForm(
      oldEntries.data(), oldEntries.size() / kEntrySize,
      [&](uint32_t n, const StaticsIndexEntry& entry, uint64_t offset) {
        if (entry.IsInUse() && PackedSizeTooLarge(offset + entry.BlockLength)) {
          return normal = false;
        }
        std::array<uint8_t, kEntrySize> expected;
        std::memcpy(expected.data(), &oldEntries[n * kEntrySize], kEntrySize);
        EncodeNormalForm(expected.data(), entry, static_cast<uint32_t>(offset));
        return normal = std::memcmp(expected.data(), &newEntries[n * kEntrySize], kEntrySize) == 0;
      });
  return normal;
}

// Whether newData holds exactly the blocks of the in-use entries, read from
// oldData, in entry order.
bool IsNormalDataOf(InputFile& oldData, InputFile& newData, const std::vector<uint8_t>& entries,
                    uint64_t packed) {
  if (newData.Size() != packed) return false;
  constexpr size_t kPiece = 1 << 16;
  std::vector<uint8_t> before(kPiece), after(kPiece);
  bool same = true;
  WalkNormalForm(entries.data(), entries.size() / kEntrySize,
                 [&](uint32_t, const StaticsIndexEntry& entry, uint64_t running) {
                   if (!entry.IsInUse()) return true;
                   if (BlockPastEnd(entry, oldData.Size())) return same = false;
                   for (uint64_t done = 0; done < entry.BlockLength;) {
                     const size_t n =
                         static_cast<size_t>(std::min<uint64_t>(kPiece, entry.BlockLength - done));
                     if (oldData.ReadAt(entry.BlockOffset + done, before.data(), n) != n ||
                         newData.ReadAt(running + done, after.data(), n) != n ||
                         std::memcmp(before.data(), after.data(), n) != 0) {
                       return same = false;
                     }
                     done += n;
                   }
                   return true;
                 });
  return same;
}

// The first entries of an index, or nothing when it holds fewer: such a file
// is no index of a run's pair.
std::vector<uint8_t> WholeEntries(InputFile& file, uint32_t entryCount) {
  std::vector<uint8_t> entries = ReadEntries(file, entryCount);
  if (entries.size() != size_t{entryCount} * kEntrySize) entries.clear();
  return entries;
}

class Search {
 public:
  Search(const StaticsPaths& inputs, Env& env, uint32_t entryCount)
      : inputs_(inputs), env_(env), entryCount_(entryCount) {}

  // The state, with the layout of the pairs when one is found.
  InterruptedFix::State Run(Layout& layout) {
    if (inputs_.DataPath.size() < 3 || inputs_.IndexPath.size() < 3) {
      return InterruptedFix::State::kNone;
    }
    const StaticsPaths work{MakeWorkPath(inputs_.DataPath), MakeWorkPath(inputs_.IndexPath)};
    names_.Data = {inputs_.DataPath, work.DataPath, MakeSwapPath(work.DataPath)};
    names_.Index = {inputs_.IndexPath, work.IndexPath, MakeSwapPath(work.IndexPath)};
    // Names that reach one file are refused by the run before it writes
    // anything, so no replacement of them can have begun.
    if (WorkNameClash(inputs_, work, env_)) return InterruptedFix::State::kNone;
    const bool swapped =
        env_.FileExists(names_.Data[kSwap]) || env_.FileExists(names_.Index[kSwap]);
    const bool bothWork =
        env_.FileExists(names_.Data[kWork]) && env_.FileExists(names_.Index[kWork]);
    if (!swapped && !bothWork) return InterruptedFix::State::kNone;

    for (Place p : kPlaces) {
      if (env_.FileExists(names_.Data[p])) files_.Data[p] = env_.OpenInput(names_.Data[p]);
      if (env_.FileExists(names_.Index[p])) {
        files_.Index[p] = env_.OpenInput(names_.Index[p]);
        files_.Entries[p] = WholeEntries(*files_.Index[p], entryCount_);
      }
    }
    // The inputs still holding the old pair come first: then nothing was
    // replaced, whatever else matches (a pair already in normal form matches
    // itself everywhere).
    bool found = false;
    for (const Layout& candidate : Candidates()) {
      if (!Matches(candidate)) continue;
      if (candidate.OldIndex == kInput && candidate.OldData == kInput) {
        return InterruptedFix::State::kNone;
      }
      if (!found) layout = candidate;
      found = true;
    }
    if (!found) return InterruptedFix::State::kNone;
    return layout.NewIndex == kInput && layout.NewData == kInput
               ? InterruptedFix::State::kOldPairLeft
               : InterruptedFix::State::kHalfReplaced;
  }

  const Names& names() const { return names_; }
  Found& files() { return files_; }

 private:
  // Every way the two pairs can lie: the new files under an input or work
  // name, the old ones under another name of the three.
  static std::vector<Layout> Candidates() {
    std::vector<Layout> all;
    for (Place oi : kPlaces) {
      for (Place ni : {kInput, kWork}) {
        for (Place od : kPlaces) {
          for (Place nd : {kInput, kWork}) {
            if (oi != ni && od != nd) all.push_back({oi, ni, od, nd});
          }
        }
      }
    }
    // The inputs holding the old pair first (see Run).
    std::stable_partition(all.begin(), all.end(), [](const Layout& l) {
      return l.OldIndex == kInput && l.OldData == kInput;
    });
    return all;
  }

  bool Matches(const Layout& l) {
    if (!files_.Index[l.OldIndex] || !files_.Index[l.NewIndex] || !files_.Data[l.OldData] ||
        !files_.Data[l.NewData]) {
      return false;
    }
    const auto& oldEntries = files_.Entries[l.OldIndex];
    uint64_t packed = 0;
    if (oldEntries.empty() || files_.Index[l.NewIndex]->Size() != oldEntries.size() ||
        !IsNormalFormOf(oldEntries, files_.Entries[l.NewIndex], packed)) {
      return false;
    }
    return IsNormalDataOf(*files_.Data[l.OldData], *files_.Data[l.NewData], oldEntries, packed);
  }

  const StaticsPaths& inputs_;
  Env& env_;
  uint32_t entryCount_;
  Names names_;
  Found files_;
};

std::string DescribeLayout(const Names& names, const Layout& l) {
  return "the restructured pair is " + names.Data[l.NewData] + " and " + names.Index[l.NewIndex] +
         ", the old pair " + names.Data[l.OldData] + " and " + names.Index[l.OldIndex];
}

// Brings the new file from its place to the input name; the old one then lies
// under the work name, or stays under the swap name. False when it could not.
bool MoveNewIn(const std::array<std::string, 3>& names, Place& newAt, Place& oldAt, Env& env) {
  if (newAt == kInput) return true;
  if (oldAt == kInput) {
    if (!SwapFiles(names[kWork], names[kInput], names[kSwap], env)) return false;
    oldAt = kWork;
  } else if (!env.RenameNoReplace(names[kWork], names[kInput])) {
    return false;
  }
  newAt = kInput;
  return true;
}

}  // namespace

InterruptedFix FindInterruptedFix(const StaticsPaths& inputs, Env& env, uint32_t entryCount) {
  Search search(inputs, env, entryCount);
  Layout layout{};
  InterruptedFix result;
  result.Found = search.Run(layout);
  if (result.Found != InterruptedFix::State::kNone) {
    result.Description = DescribeLayout(search.names(), layout);
  }
  return result;
}

void FinishInterruptedFix(const StaticsPaths& inputs, RestructureObserver& observer, Env& env,
                          uint32_t entryCount) {
  Search search(inputs, env, entryCount);
  Layout l{};
  const InterruptedFix::State state = search.Run(l);
  if (state == InterruptedFix::State::kNone) return;
  const Names& names = search.names();
  const std::string found = "Found an interrupted Fix of " + inputs.DataPath + " and " +
                            inputs.IndexPath + ": " + DescribeLayout(names, l);

  if (state == InterruptedFix::State::kHalfReplaced) {
    observer.ShowStatus(found);
    // The data first, as a run does, so that each step leaves a state the
    // next look recognises.
    if (!MoveNewIn(names.Data, l.NewData, l.OldData, env) ||
        !MoveNewIn(names.Index, l.NewIndex, l.OldIndex, env)) {
      search.files().CloseAll();
      throw ReplaceError("Cannot finish the interrupted Fix of " + inputs.DataPath + " and " +
                         inputs.IndexPath + ".\nNow " + DescribeLayout(names, l) +
                         "; the next Fix tries again");
    }
    SyncPairDirectories(inputs, env);
  }
  // The new pair is in place and durable: the old one can go, while it is
  // still held (where an open file cannot be removed, once it is closed). A
  // file under a swap name goes first: a stop in between then leaves only a
  // work name, which the next run simply writes anew.
  std::vector<std::string> old = {names.Data[l.OldData], names.Index[l.OldIndex]};
  if (l.OldData != kSwap && l.OldIndex == kSwap) std::swap(old[0], old[1]);
  const std::vector<std::string> left =
      RemoveHeldFiles(old, env, [&search] { search.files().CloseAll(); });
  const std::string done = state == InterruptedFix::State::kHalfReplaced
                               ? "the restructured pair is now in place"
                               : "the old pair was removed";
  observer.ShowStatus(found + "; " + done +
                      (left.empty() ? "" : ", but " + left[0] + " could not be removed"));
}
