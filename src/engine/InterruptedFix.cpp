#include "InterruptedFix.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "Exception.h"
#include "IndexEntries.h"
#include "NameClash.h"
#include "NormalForm.h"
#include "PairSwap.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

// The names a file of the pair can lie under during a replacement, and
// nowhere (an old file already removed).
enum Place { kInput, kWork, kSwap, kGone };
constexpr std::array<Place, 3> kPlaces = {kInput, kWork, kSwap};

using State = InterruptedFix::State;

// Where each file of both pairs lies, and what that means.
struct Layout {
  Place OldData, NewData, OldIndex, NewIndex;
  State Found;
};

// Every layout a run leaves, and no other: a replacement swaps the data
// first and the index after it, each in one exchange or in three renames
// through the swap name (the input to the swap name, the new file in, the
// old file to the work name), undoes them in the same way when it fails,
// and then removes the old data before the old index. A run stopped between
// any two of these steps leaves one of these; the first that matches is the
// one. Files that two pairs would share (a pair in normal form with copies
// of itself) match the first, which changes nothing.
constexpr Layout kLayouts[] = {
    // Nothing replaced: the work names hold the run's complete copy.
    {kInput, kWork, kInput, kWork, State::kNone},
    // The data exchanged; both exchanged; the old data removed.
    {kWork, kInput, kInput, kWork, State::kHalfReplaced},
    {kWork, kInput, kWork, kInput, State::kOldPairLeft},
    {kGone, kInput, kWork, kInput, State::kOldPairLeft},
    // The data in three renames: the old data under the swap name, then the
    // new data in (then as exchanged).
    {kSwap, kWork, kInput, kWork, State::kHalfReplaced},
    {kSwap, kInput, kInput, kWork, State::kHalfReplaced},
    // The index in three renames, the data in place.
    {kWork, kInput, kSwap, kWork, State::kHalfReplaced},
    {kWork, kInput, kSwap, kInput, State::kOldPairLeft},
    // Undoing in three renames: the new file passes the swap name.
    {kWork, kSwap, kInput, kWork, State::kHalfReplaced},
    {kInput, kSwap, kInput, kWork, State::kHalfReplaced},
    {kWork, kInput, kWork, kSwap, State::kHalfReplaced},
    {kWork, kInput, kInput, kSwap, State::kHalfReplaced},
};

struct Names {
  std::array<std::string, 3> Data;
  std::array<std::string, 3> Index;
};

// The files under the names, opened (not shared) when a layout needs them.
struct Found {
  std::array<std::unique_ptr<InputFile>, 3> Data;
  std::array<std::unique_ptr<InputFile>, 3> Index;
  std::array<std::optional<std::vector<uint8_t>>, 3> Entries;  // the first entries of each index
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

// Whether newData holds exactly the blocks of the in-use entries, taken from
// oldData, in entry order. The sizes were compared first; the old data is
// read through its mapping and the new one in large pieces, each once.
bool IsNormalDataOf(InputFile& oldData, InputFile& newData, const std::vector<uint8_t>& entries) {
  constexpr size_t kPiece = 1 << 20;
  const auto piece = std::make_unique<uint8_t[]>(kPiece);
  const auto block = std::make_unique<uint8_t[]>(kPiece);
  uint64_t newOffset = 0;  // where piece starts in the new data
  size_t filled = 0, used = 0;
  bool matches = false;
  oldData.WithMapping([&](const uint8_t* map) {
    for (size_t at = 0; at < entries.size(); at += kEntrySize) {
      const auto entry = StaticsIndexEntry::Decode(&entries[at]);
      if (!entry.IsInUse()) continue;
      if (BlockPastEnd(entry, oldData.Size())) return;
      uint64_t from = entry.BlockOffset;
      uint64_t left = entry.BlockLength;
      while (left > 0) {
        if (used == filled) {
          newOffset += filled;
          filled = newData.ReadAt(newOffset, piece.get(), kPiece);
          used = 0;
          if (filled == 0) return;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, filled - used));
        const uint8_t* before = block.get();
        if (map != nullptr) {
          before = map + from;
        } else if (oldData.ReadAt(from, block.get(), n) != n) {
          return;
        }
        if (std::memcmp(before, piece.get() + used, n) != 0) return;
        used += n;
        from += n;
        left -= n;
      }
    }
    matches = true;
  });
  return matches;
}

class Search {
 public:
  Search(const StaticsPaths& inputs, Env& env, uint32_t entryCount)
      : inputs_(inputs), env_(env), entryCount_(entryCount) {}

  // The state, with the layout of the pairs when one is found.
  State Run(Layout& layout) {
    if (inputs_.DataPath.size() < 3 || inputs_.IndexPath.size() < 3) return State::kNone;
    const StaticsPaths work{MakeWorkPath(inputs_.DataPath), MakeWorkPath(inputs_.IndexPath)};
    names_.Data = {inputs_.DataPath, work.DataPath, MakeSwapPath(work.DataPath)};
    names_.Index = {inputs_.IndexPath, work.IndexPath, MakeSwapPath(work.IndexPath)};
    // Names that reach one file are refused by the run before it writes
    // anything, so no replacement of them can have begun.
    if (WorkNameClash(inputs_, work, env_)) return State::kNone;
    for (Place p : kPlaces) {
      data_[p] = Look(names_.Data[p]);
      index_[p] = Look(names_.Index[p]);
    }
    if (data_[kWork] == kFree && data_[kSwap] == kFree && index_[kWork] == kFree &&
        index_[kSwap] == kFree) {
      return State::kNone;
    }
    for (Place p : kPlaces) {
      if (data_[p] == kOther || index_[p] == kOther) return State::kNone;
    }
    for (const Layout& candidate : kLayouts) {
      if (!Matches(candidate)) continue;
      layout = candidate;
      return candidate.Found;
    }
    return State::kNone;
  }

  const Names& names() const { return names_; }
  Found& files() { return files_; }

 private:
  // What a name holds, as far as the layouts care: an empty regular file
  // holds no file of a pair a layout needs (but for the new data of an
  // index without an entry in use, which is looked at when opened).
  // kOther is what no run leaves: a directory, a symbolic link.
  enum Occupancy { kFree, kEmpty, kHeld, kOther };

  Occupancy Look(const std::string& name) {
    const std::optional<FileIdentity> id = env_.IdentityOf(name);
    const std::optional<std::string> final = env_.FinalPath(name);
    if (!final || *final != name) return kOther;
    if (!id) return kFree;
    if (!env_.FileExists(name)) return kOther;
    return id->Size == 0 ? kEmpty : kHeld;
  }

  InputFile* DataAt(Place p) {
    if (!files_.Data[p]) files_.Data[p] = env_.OpenInput(names_.Data[p]);
    return files_.Data[p].get();
  }
  const std::vector<uint8_t>& EntriesAt(Place p) {
    if (!files_.Index[p]) files_.Index[p] = env_.OpenInput(names_.Index[p]);
    if (!files_.Entries[p]) {
      // A file of fewer entries is no index of a run's pair.
      std::vector<uint8_t> entries = ReadEntries(*files_.Index[p], entryCount_);
      if (entries.size() != size_t{entryCount_} * kEntrySize) entries.clear();
      files_.Entries[p] = std::move(entries);
    }
    return *files_.Entries[p];
  }

  // Whether the names are taken exactly where the layout puts a file, and
  // the files there are the two pairs: the new index the normal form of the
  // old one, the new data the old data's blocks packed under the old index.
  bool Matches(const Layout& l) {
    for (Place p : kPlaces) {
      const bool dataThere = l.OldData == p || l.NewData == p;
      const bool indexThere = l.OldIndex == p || l.NewIndex == p;
      if ((data_[p] == kFree && dataThere) || (data_[p] == kHeld && !dataThere)) return false;
      if ((index_[p] != kHeld && indexThere) || (index_[p] == kHeld && !indexThere)) return false;
    }
    const std::vector<uint8_t>& oldEntries = EntriesAt(l.OldIndex);
    const std::vector<uint8_t>& newEntries = EntriesAt(l.NewIndex);
    uint64_t packed = 0;
    if (oldEntries.empty() || files_.Index[l.NewIndex]->Size() != newEntries.size() ||
        !IsNormalFormOf(oldEntries, newEntries, packed)) {
      return false;
    }
    if (DataAt(l.NewData)->Size() != packed) return false;
    // The old data removed: the sizes are all that is left to compare.
    if (l.OldData == kGone) return true;
    const auto key = std::tuple{l.OldData, l.NewData, l.OldIndex};
    const auto known = compared_.find(key);
    if (known != compared_.end()) return known->second;
    const bool same = IsNormalDataOf(*DataAt(l.OldData), *DataAt(l.NewData), oldEntries);
    compared_[key] = same;
    return same;
  }

  const StaticsPaths& inputs_;
  Env& env_;
  uint32_t entryCount_;
  Names names_;
  Found files_;
  std::array<Occupancy, 3> data_{}, index_{};
  std::map<std::tuple<Place, Place, Place>, bool> compared_;
};

std::string DescribeLayout(const Names& names, const Layout& l) {
  const std::string restructured =
      "the restructured pair is " + names.Data[l.NewData] + " and " + names.Index[l.NewIndex];
  if (l.OldData == kGone) {
    return restructured + ", the old index " + names.Index[l.OldIndex] +
           " (its data already removed)";
  }
  return restructured + ", the old pair " + names.Data[l.OldData] + " and " +
         names.Index[l.OldIndex];
}

// Brings the new file from its place to the input name; the old one then lies
// under the work or the swap name. False when it could not.
bool MoveNewIn(const std::array<std::string, 3>& names, Place& newAt, Place& oldAt, Env& env) {
  if (newAt == kInput) return true;
  if (oldAt != kInput) {
    if (!env.RenameNoReplace(names[newAt], names[kInput])) return false;
  } else if (newAt == kWork) {
    if (SwapFiles(names[kWork], names[kInput], names[kSwap], env) != SwapOutcome::kSwapped) {
      return false;
    }
    oldAt = kWork;
  } else {
    // The new file under the swap name, the work name free.
    if (!env.RenameNoReplace(names[kInput], names[kWork])) return false;
    oldAt = kWork;
    if (!env.RenameNoReplace(names[kSwap], names[kInput])) return false;
  }
  newAt = kInput;
  return true;
}

// An empty file under a name the finishing may rename through holds nothing
// of either pair (see Search::Look), and would stop that rename.
void RemoveEmptyFiles(const std::array<std::string, 3>& names, const Layout& l, bool data,
                      Env& env) {
  for (Place p : {kWork, kSwap}) {
    const bool used =
        data ? (l.OldData == p || l.NewData == p) : (l.OldIndex == p || l.NewIndex == p);
    const std::optional<FileIdentity> id = env.IdentityOf(names[p]);
    if (!used && id && id->Size == 0 && env.FileExists(names[p])) env.DeleteFile(names[p]);
  }
}

}  // namespace

InterruptedFix FindInterruptedFix(const StaticsPaths& typed, Env& env, uint32_t entryCount) {
  const StaticsPaths inputs = StoredPaths(typed, env);
  Search search(inputs, env, entryCount);
  Layout layout{};
  InterruptedFix result;
  result.Found = search.Run(layout);
  if (result.Found != State::kNone) {
    result.Description = DescribeLayout(search.names(), layout);
    if (layout.OldData != kGone) result.OldPair.push_back(search.names().Data[layout.OldData]);
    result.OldPair.push_back(search.names().Index[layout.OldIndex]);
  }
  return result;
}

void FinishInterruptedFix(const StaticsPaths& typed, RestructureObserver& observer, Env& env,
                          uint32_t entryCount) {
  const StaticsPaths inputs = StoredPaths(typed, env);
  Search search(inputs, env, entryCount);
  Layout l{};
  const State state = search.Run(l);
  if (state == State::kNone) return;
  const Names& names = search.names();
  const std::string found = "Found an interrupted Fix of " + inputs.DataPath + " and " +
                            inputs.IndexPath + ": " + DescribeLayout(names, l);

  if (state == State::kHalfReplaced) {
    observer.ShowStatus(found);
    RemoveEmptyFiles(names.Data, l, true, env);
    RemoveEmptyFiles(names.Index, l, false, env);
    // The data first, as a run does, so that each step leaves a state the
    // next look recognises.
    if (!MoveNewIn(names.Data, l.NewData, l.OldData, env) ||
        !MoveNewIn(names.Index, l.NewIndex, l.OldIndex, env)) {
      search.files().CloseAll();
      throw ReplaceError("Cannot finish the interrupted Fix of " + inputs.DataPath + " and " +
                         inputs.IndexPath + ".\nNow " + DescribeLayout(names, l) +
                         "; the next Fix tries again");
    }
  }
  // A stopped run may have made both swaps without syncing the directory after
  // them: the new names are made durable before the old pair goes, as a run does.
  SyncPairDirectories(inputs, env);
  // The new pair is in place and durable: the old one can go, while it is
  // still held (where an open file cannot be removed, once it is closed),
  // the data before the index, as a run removes them, so that a stop in
  // between leaves a layout the next look knows.
  std::vector<std::string> old;
  if (l.OldData != kGone) old.push_back(names.Data[l.OldData]);
  old.push_back(names.Index[l.OldIndex]);
  const std::vector<std::string> left =
      RemoveHeldFiles(old, env, [&search] { search.files().CloseAll(); });
  const std::string done = state == State::kHalfReplaced ? "the restructured pair is now in place"
                                                         : "the old pair was removed";
  observer.ShowStatus(found + "; " + done +
                      (left.empty() ? "" : ", but " + left[0] + " could not be removed"));
}
