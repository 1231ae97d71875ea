#include "InterruptedFix.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "CaseFolding.h"
#include "ContentHash.h"
#include "Exception.h"
#include "IndexEntries.h"
#include "IntentRecord.h"
#include "NameClash.h"
#include "NormalFormPlan.h"
#include "PairSwap.h"
#include "RecoveryPlan.h"
#include "Replacement.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

using Kind = NameFacts::Kind;
using Verdict = RecoveryPlan::Verdict;

constexpr size_t kPiece = size_t{1} << 20;

size_t Index(Slot s) { return static_cast<size_t>(s); }

// The path with its last component replaced by name.
std::string WithBaseName(const std::string& path, const std::string& name) {
  return path.substr(0, path.size() - BaseNameOf(path).size()) + name;
}

// Whether the directory holding the existing entry at path folds letter
// case: the name with its letters' case flipped reaches an entry it stores
// under the same spelling. (A case-folding FUSE file system may give each
// spelling a number of its own, so numbers cannot tell.)
bool FoldsCase(const std::string& path, Env& env) {
  std::string flipped = BaseNameOf(path);
  bool letters = false;
  for (char& c : flipped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A'), letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a'), letters = true;
    }
  }
  if (!letters) return false;
  return env.StoredSpelling(WithBaseName(path, flipped)) == env.StoredSpelling(path);
}

// The names as the file system stores them: a name the caller typed in
// another case than the record's is the same file on a drive that folds
// case, and where its numbers go by spelling, only the stored one is that
// file's.
PairNames StoredNames(const StaticsPaths& inputs, Env& env) {
  PairNames n = NamesOfPair(inputs);
  for (std::string* name : {&n.Work.DataPath, &n.Work.IndexPath, &n.Swap.DataPath,
                            &n.Swap.IndexPath, &n.Copy.DataPath, &n.Copy.IndexPath, &n.Record}) {
    *name = env.StoredSpelling(*name);
  }
  return n;
}

// Two names the record and the caller give for one file: the same bytes, or
// where the directory folds letter case, the same name folded.
bool SameName(const std::string& recorded, const std::string& asked, bool folds) {
  return recorded == asked || (folds && EqualFoldingCase(recorded, asked));
}

// Whether got is what was being written, want, as a cut may leave it: each
// byte the one written, or zero where the file's size was made durable before
// its bytes were.
bool WrittenOrZero(const uint8_t* got, const uint8_t* want, size_t n) {
  if (std::memcmp(got, want, n) == 0) return true;
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i] && got[i] != 0) return false;
  }
  return true;
}

// Whether a's first n bytes are b's, as WrittenOrZero tells.
bool SameStart(InputFile& a, InputFile& b, uint64_t n) {
  std::vector<uint8_t> x(kPiece), y(kPiece);
  for (uint64_t at = 0; at < n;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, n - at));
    if (a.ReadAt(at, x.data(), want) != want || b.ReadAt(at, y.data(), want) != want) return false;
    if (!WrittenOrZero(x.data(), y.data(), want)) return false;
    at += want;
  }
  return true;
}

// Whether partial holds the start of what a run of the pair writes (as a cut
// may leave it): of the normal index, or of the packed data, block by block
// from the old data.
bool StartOfNormalForm(InputFile& partial, bool data, InputFile& oldData,
                       const NormalFormPlan& plan) {
  if (!plan.Fits()) return false;
  const uint64_t size = partial.Size();
  if (size > (data ? plan.PackedSize() : plan.IndexSize())) return false;
  std::vector<uint8_t> got(kPiece), want(kPiece);
  if (!data) {
    for (uint64_t at = 0; at < size; at += kPiece) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - at));
      if (partial.ReadAt(at, got.data(), n) != n) return false;
      if (!WrittenOrZero(got.data(), plan.Index() + at, n)) return false;
    }
    return true;
  }
  uint64_t at = 0;
  for (uint32_t n = 0; n < plan.EntryCount() && at < size; ++n) {
    if (!plan.InUse(n)) continue;
    const NormalFormPlan::Block block = plan.BlockOf(n);
    for (uint64_t done = 0; done < block.Length && at < size;) {
      const size_t len =
          static_cast<size_t>(std::min<uint64_t>({kPiece, block.Length - done, size - at}));
      if (partial.ReadAt(at, got.data(), len) != len ||
          oldData.ReadAt(block.Source + done, want.data(), len) != len ||
          !WrittenOrZero(got.data(), want.data(), len)) {
        return false;
      }
      done += len, at += len;
    }
  }
  return at == size;
}

// One name as the recovery sees it: its path, the facts, and the file held
// open (not shared) from the look to the action that needs it.
struct Held {
  std::string Path;
  std::unique_ptr<InputFile> File;
  FileIdentity Seen{};
};

class Recovery {
 public:
  Recovery(const StaticsPaths& inputs, Env& env) : inputs_(inputs), env_(env) {}

  // Reads the record and looks at every name; false when there is no record
  // of a run to look at.
  bool Look() {
    if (!HasWorkPaths(inputs_)) return false;
    names_ = StoredNames(inputs_, env_);
    // Names that reach one file are refused by the run before it writes
    // anything, so no Fix of them can have begun.
    if (WorkNameClash(inputs_, names_.Work, env_)) return false;
    const FoundRecord found = ReadIntentRecord(names_.Record, env_);
    facts_.Record = found.Found;
    if (found.Found == FoundRecord::Kind::kNone) return false;
    record_ = found.Identity;
    facts_.RecordOurs = OwnedByCaller(found.Identity);
    facts_.RecordOwner = found.Identity.Owner;
    facts_.Recorded = found.Record;
    if (found.Found == FoundRecord::Kind::kRecord && facts_.RecordOurs) BindToPair();
    if (found.Found != FoundRecord::Kind::kNotAFile) LookAtNames();
    return true;
  }

  RecoveryPlan Plan() { return plan_ = PlanRecovery(facts_); }

  // Carries the plan out, each action checked against what its name held
  // when looked at, each move durable before the next, the record last.
  void Carry() {
    // The plan is made from the record's last entry, which a run killed
    // before its own sync leaves in the system's cache only: durable first,
    // or a cut during the recovery could take it and keep the moves made on
    // its word. Then the directories: the killed run's unsynced moves would
    // be made durable by the first move's own sync too (and the plan holds for
    // any mix of them), but a directory that cannot be synced is found here,
    // before anything has moved.
    if (!plan_.Actions.empty()) {
      env_.SyncFileAt(names_.Record);
      SyncPairDirectories(inputs_, env_);
    }
    for (const RecoveryAction& a : plan_.Actions) {
      switch (a.What) {
        case RecoveryAction::Kind::kRename:
          Rename(a.From, a.To);
          break;
        case RecoveryAction::Kind::kCopy:
          CopyInstead(a);
          break;
        case RecoveryAction::Kind::kRemove:
          Remove(a.From);
          break;
        case RecoveryAction::Kind::kTrash:
          Trash(a.From);
          break;
      }
    }
    if (!plan_.RemoveRecord) return;
    // Every action durable before the record goes: a cut must not keep its
    // removal and lose a move or removal made on its word.
    SyncPairDirectories(inputs_, env_);
    for (Held& h : held_) h.File.reset();
    const std::optional<FileIdentity> there = env_.IdentityOf(names_.Record);
    if (there && *there == record_ && !env_.DeleteFile(names_.Record)) {
      throw CannotFinish(names_.Record + " could not be removed");
    }
    // As a run's end: nothing is left that --check would call interrupted.
    env_.SyncDirectoryOf(names_.Record);
  }

  InterruptedFix Result() const {
    InterruptedFix r;
    if (plan_.Outcome == Verdict::kNothing) return r;
    r.Found =
        plan_.Moves() ? InterruptedFix::State::kHalfReplaced : InterruptedFix::State::kLeftovers;
    r.Description = Describe(facts_.Names);
    // Which names hold a file now and none once the plan is carried out.
    std::array<bool, kSlotCount> held{}, after{};
    for (size_t i = 0; i < kSlotCount; ++i)
      held[i] = after[i] = facts_.Names[i].What != Kind::kAbsent;
    for (const RecoveryAction& a : plan_.Actions) {
      const std::string& from = PathOf(a.From);
      switch (a.What) {
        case RecoveryAction::Kind::kRename:
          r.Steps.push_back("rename " + from + " to " + PathOf(a.To));
          after[Index(a.To)] = true;
          break;
        case RecoveryAction::Kind::kCopy:
          r.Steps.push_back("copy " + from + " to " + PathOf(a.To) + " through " + PathOf(a.Via) +
                            ", then remove " + from);
          after[Index(a.To)] = true;
          break;
        case RecoveryAction::Kind::kRemove:
          r.Steps.push_back("remove " + from);
          break;
        case RecoveryAction::Kind::kTrash:
          r.Steps.push_back("move " + from + " to the trash, to be restored as " +
                            PathOf(IsDataSlot(a.From) ? Slot::kDataInput : Slot::kIndexInput));
          break;
      }
      after[Index(a.From)] = false;
    }
    for (size_t i = 0; i < kSlotCount; ++i) {
      if (held[i] && !after[i]) r.RemovedFirst.push_back(PathOf(static_cast<Slot>(i)));
    }
    if (plan_.RemoveRecord) {
      r.Steps.push_back("remove " + names_.Record);
      r.RemovedFirst.push_back(names_.Record);
    }
    return r;
  }

  // Throws the plan's refusal, if it is one.
  void RefuseUnlessPlanned() const {
    switch (plan_.Outcome) {
      case Verdict::kOtherPair:
        throw ReplaceError("Cannot Fix " + inputs_.DataPath + " with " + inputs_.IndexPath +
                           ".\nA Fix of " + RecordedData() + " with " + facts_.Recorded.IndexName +
                           " was interrupted (its record is " + names_.Record +
                           "): Fix that pair to finish it; nothing was changed");
      case Verdict::kRefuse:
        if (plan_.Reason == RecoveryPlan::Why::kOthersRecord) {
          throw FileCreateError(names_.Record, kCauseOthersFile);
        }
        if (plan_.Reason == RecoveryPlan::Why::kHeld) {
          throw FileOpenError(PathOf(plan_.Where), kCauseHeld);
        }
        throw Undecidable();
      default:
        return;
    }
  }

  bool OtherPair() const { return plan_.Outcome == Verdict::kOtherPair; }
  // What became of the parts of the old pair it moved to the trash: how many
  // went there, and whether one was removed instead (no trash for its drive).
  int Trashed() const { return trashed_; }
  bool RemovedForWantOfATrash() const { return removedInstead_; }
  bool Kept() const { return facts_.Recorded.Step == FixStep::kKept; }
  const StaticsPaths& Inputs() const { return inputs_; }

 private:
  const std::string& PathOf(Slot s) const {
    static const std::array<std::string StaticsPaths::*, 2> kinds = {&StaticsPaths::DataPath,
                                                                     &StaticsPaths::IndexPath};
    const auto field = kinds[IsDataSlot(s) ? 0 : 1];
    switch (s) {
      case Slot::kDataInput:
      case Slot::kIndexInput:
        return names_.Inputs.*field;
      case Slot::kDataWork:
      case Slot::kIndexWork:
        return names_.Work.*field;
      case Slot::kDataSwap:
      case Slot::kIndexSwap:
        return names_.Swap.*field;
      default:
        return names_.Copy.*field;
    }
  }

  std::string RecordedData() const {
    return WithBaseName(names_.Inputs.DataPath, facts_.Recorded.DataName);
  }

  // Whether the pair asked for is the pair recorded, letter case folded where
  // the directory folds it; then the names are spelled as the record stores
  // them, so that what is moved in keeps the stored spelling.
  void BindToPair() {
    const IntentRecord& r = facts_.Recorded;
    const bool folds = FoldsCase(names_.Record, env_);
    const std::string index = RecordedIndexName(inputs_.DataPath, inputs_.IndexPath, env_);
    facts_.SamePair = SameName(r.DataName, BaseNameOf(inputs_.DataPath), folds) &&
                      SameName(r.IndexName, index, folds);
    if (!facts_.SamePair || (r.DataName == BaseNameOf(inputs_.DataPath) && r.IndexName == index)) {
      return;
    }
    inputs_.DataPath = RecordedData();
    if (r.IndexName == BaseNameOf(r.IndexName)) {
      inputs_.IndexPath = WithBaseName(inputs_.IndexPath, r.IndexName);
    }
    names_ = StoredNames(inputs_, env_);
  }

  // The recorded content of each bit.
  const RecordedFile& Recorded(unsigned content) const {
    const IntentRecord& r = facts_.Recorded;
    switch (content) {
      case kOldData:
        return r.OldData;
      case kOldIndex:
        return r.OldIndex;
      case kNewData:
        return r.NewData;
      default:
        return r.NewIndex;
    }
  }

  void LookAtNames() {
    for (size_t i = 0; i < kSlotCount; ++i) {
      held_[i].Path = PathOf(static_cast<Slot>(i));
      LookAt(static_cast<Slot>(i));
    }
    if (facts_.Record != FoundRecord::Kind::kRecord) return;
    if (facts_.Recorded.Step == FixStep::kCopying) {
      for (Slot s : {Slot::kDataWork, Slot::kIndexWork}) facts_.At(s).CutShort = OwnPartialCopy(s);
    } else {
      for (Slot s : {Slot::kDataWork, Slot::kDataSwap, Slot::kDataCopy, Slot::kIndexWork,
                     Slot::kIndexSwap, Slot::kIndexCopy}) {
        facts_.At(s).CutShort = CopyCutShort(s);
      }
    }
  }

  // Opens the file under s, when there is one, and tells what the record says
  // it holds: the size first, then the hash.
  void LookAt(Slot s) {
    NameFacts& n = facts_.At(s);
    Held& h = held_[Index(s)];
    const Env::EntryKind kind = env_.KindOf(h.Path);
    if (kind == Env::EntryKind::kNone) return;
    n.What = Kind::kOther;
    if (kind != Env::EntryKind::kRegular) return;
    h.File = OpenSoonAfterAHold(h.Path);
    if (!h.File) {
      n.What = Kind::kHeld;  // by another program: not the recovery's to touch
      return;
    }
    h.Seen = h.File->Identity();
    n.Ours = OwnedByCaller(h.Seen);
    n.Owner = h.Seen.Owner;
    n.Size = h.File->Size();
    n.What = n.Size == 0 ? Kind::kEmpty : Kind::kFile;
    if (facts_.Record != FoundRecord::Kind::kRecord || (!n.Ours && !IsInput(s))) return;
    std::optional<ContentHash> hash;
    const bool data = IsDataSlot(s);
    for (unsigned content :
         data ? std::array{kOldData, kNewData} : std::array{kOldIndex, kNewIndex}) {
      const RecordedFile& f = Recorded(content);
      if (!f.Known || f.Content.Size != n.Size) continue;
      if (!hash) hash = HashOfFile(*h.File);
      if (*hash == f.Content) n.Holds |= content;
    }
  }

  // The file at path opened not shared, or nothing while another program
  // holds it. A hold that ends within about a second (a scanner's, or a
  // killed run's going with its process) is waited out, in growing steps.
  std::unique_ptr<InputFile> OpenSoonAfterAHold(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto wait = std::chrono::milliseconds(5);; wait = std::min(wait * 2, kLongestWait)) {
      try {
        return env_.OpenInput(path);
      } catch (const FileOpenError& e) {
        const bool held = e.Message().ends_with(kCauseHeld);
        if (!held || std::chrono::steady_clock::now() + wait > until) return nullptr;
      }
      std::this_thread::sleep_for(wait);
    }
  }
  static constexpr std::chrono::milliseconds kLongestWait{200};

  // A work file of a run cut during its copy is its own when it is the
  // user's and holds the start of exactly what the run writes, read from the
  // old pair under the inputs. Its number (the device may change between
  // mounts, and exFAT numbers files anew at each) is needed only where those
  // bytes could be a whole copy of the old file, as a user's backup is.
  bool OwnPartialCopy(Slot s) {
    const NameFacts& n = facts_.At(s);
    Held& h = held_[Index(s)];
    if (n.What != Kind::kFile || !n.Ours) return false;
    const bool data = s == Slot::kDataWork;
    const RecordedFile& made = data ? facts_.Recorded.NewData : facts_.Recorded.NewIndex;
    if (n.Size > made.Content.Size) return false;
    Held& oldData = held_[Index(Slot::kDataInput)];
    Held& oldIndex = held_[Index(Slot::kIndexInput)];
    if (!oldData.File || !oldIndex.File) return false;
    const bool sameNumber = made.Inode != 0 && h.Seen.Inode == made.Inode;
    if (!sameNumber && n.Size == (data ? oldData : oldIndex).File->Size()) return false;
    const uint64_t indexSize = facts_.Recorded.NewIndex.Content.Size;
    if (indexSize % kEntrySize != 0 || indexSize / kEntrySize > UINT32_MAX) return false;
    // The old pair planned once, for both work files.
    if (!oldPlan_) {
      oldPlan_.emplace(
          ReadIndexBytes(*oldIndex.File, static_cast<uint32_t>(indexSize / kEntrySize)),
          oldData.File->Size());
    }
    return StartOfNormalForm(*h.File, data, *oldData.File, *oldPlan_);
  }

  // The start of a recorded content that another name of the family holds
  // whole, a copy the recovery was writing when it was cut.
  bool CopyCutShort(Slot s) {
    const NameFacts& n = facts_.At(s);
    if (n.What != Kind::kFile || !n.Ours || n.Holds != 0) return false;
    const bool data = IsDataSlot(s);
    const std::array<Slot, 4> others =
        data ? std::array{Slot::kDataInput, Slot::kDataWork, Slot::kDataSwap, Slot::kDataCopy}
             : std::array{Slot::kIndexInput, Slot::kIndexWork, Slot::kIndexSwap, Slot::kIndexCopy};
    for (Slot o : others) {
      if (o == s) continue;
      const NameFacts& source = facts_.At(o);
      if (source.Holds == 0 || source.Size < n.Size) continue;
      if (SameStart(*held_[Index(s)].File, *held_[Index(o)].File, n.Size)) return true;
    }
    return false;
  }

  // The name of s holds the file looked at, unchanged.
  bool StillAsSeen(Slot s) {
    Held& h = held_[Index(s)];
    if (!h.File) return false;
    const std::optional<FileIdentity> there = env_.IdentityOf(h.Path);
    try {
      return there && there->SameFile(h.Seen) && h.File->Identity() == h.Seen &&
             there->Size == h.Seen.Size;
    } catch (const Exception&) {
      return false;
    }
  }

  void Rename(Slot from, Slot to) {
    if (!StillAsSeen(from)) throw Changed(from);
    if (!env_.RenameNoReplace(PathOf(from), PathOf(to))) throw CannotMove(from);
    Moved(from, to);
    // Durable before the next action, which may take for granted where this
    // file lies (a drive that splits a rename may lose one file's name only).
    env_.SyncDirectoryOf(PathOf(to));
  }

  // The bookkeeping of a move: the held file and its facts go with it.
  void Moved(Slot from, Slot to) {
    Held& target = held_[Index(to)];
    target.File = std::move(held_[Index(from)].File);
    // A rename changes the file's change time: what it is now is the
    // recovery's own doing, looked at right before.
    target.Seen = target.File->Identity();
    facts_.At(to) = facts_.At(from);
    facts_.At(from) = NameFacts{};
  }

  // Moves the file under from to the free name to as a copy: written under
  // the copy name and synced with its name, given the name to, and only then
  // is the file under from removed. A cut at any point leaves the file whole
  // under from or under to (or both), and a copy cut short under the copy
  // name, which the next recovery removes.
  void CopyInstead(const RecoveryAction& a) {
    if (!StillAsSeen(a.From)) throw Changed(a.From);
    const Slot copySlot = a.Via;
    const std::string& copy = PathOf(copySlot);
    Held& source = held_[Index(a.From)];
    const ContentHash want = Recorded(a.Expect & -a.Expect).Content;
    bool made = false;
    try {
      std::unique_ptr<OutputFile> out = env_.CreateOutput(copy, 0666, true);
      made = true;
      if (!env_.CopyAccess(PathOf(a.From), copy)) throw CannotMove(a.From);
      StreamHash hash;
      std::vector<uint8_t> piece(kPiece);
      for (uint64_t at = 0;;) {
        const size_t got = source.File->ReadAt(at, piece.data(), piece.size());
        if (got == 0) break;
        out->Append(piece.data(), got);
        hash.Add(piece.data(), got);
        at += got;
      }
      if (!(hash.Result() == want)) throw Changed(a.From);
      // The copy's bytes durable, and its name, before it takes the name to,
      // where the recovery counts it as that content. (The name's own sync
      // lets a recovery cut again and again still get further: without it,
      // on exFAT, each such cut leaves a state no cut before it left.)
      out->Sync();
      out->Close();
      env_.SyncDirectoryOf(copy);
      if (!env_.RenameNoReplace(copy, PathOf(a.To))) throw CannotMove(copySlot);
      made = false;
    } catch (...) {
      // A copy not given its name is worth nothing: the source still holds it.
      if (made) env_.DeleteFile(copy);
      throw;
    }
    // The copy under its name durable before the source goes.
    env_.SyncDirectoryOf(PathOf(a.To));
    Held& target = held_[Index(a.To)];
    target.File = env_.OpenInput(PathOf(a.To));
    target.Seen = target.File->Identity();
    facts_.At(a.To) = facts_.At(a.From);
    // The source goes only while its name still holds the file that was read.
    // (Its removal is made durable by the next action's sync, or the one
    // before the record goes.)
    Remove(a.From);
  }

  // Removes the file under s while it is held, once its name is seen to hold
  // it still, as it was; where the system cannot remove a held file
  // (Windows), once more after closing it.
  void Remove(Slot s) {
    if (!StillAsSeen(s)) throw Changed(s);
    Held& h = held_[Index(s)];
    bool gone = env_.DeleteFile(h.Path);
    if (!gone) {
      const FileIdentity seen = h.Seen;
      h.File.reset();
      const std::optional<FileIdentity> there = env_.IdentityOf(h.Path);
      gone = !there || (there->SameFile(seen) && env_.DeleteFile(h.Path));
      if (!gone) throw CannotFinish(h.Path + " could not be removed");
    }
    h.File.reset();
    facts_.At(s) = NameFacts{};
  }

  // Moves the file under s to the trash, once its name is seen to hold it
  // still, as it was, to be restored as its family's input; where the system
  // cannot move a held file (Windows), once more after closing it. Where its
  // drive has no trash, it is removed, as a run without the trash removes it.
  void Trash(Slot s) {
    if (!StillAsSeen(s)) throw Changed(s);
    Held& h = held_[Index(s)];
    const std::string& restoreAs = PathOf(IsDataSlot(s) ? Slot::kDataInput : Slot::kIndexInput);
    TrashOutcome moved = MoveToTrash(env_, h.Path, restoreAs);
    if (moved.What == TrashOutcome::Kind::kFailed) {
      const FileIdentity seen = h.Seen;
      h.File.reset();
      const std::optional<FileIdentity> there = env_.IdentityOf(h.Path);
      if (!there || !there->SameFile(seen)) throw Changed(s);
      moved = MoveToTrash(env_, h.Path, restoreAs);
    }
    switch (moved.What) {
      case TrashOutcome::Kind::kTrashed:
        ++trashed_;
        break;
      case TrashOutcome::Kind::kRemovedInstead:
        removedInstead_ = true;
        break;
      case TrashOutcome::Kind::kNoTrash:
      case TrashOutcome::Kind::kFailed:
        removedInstead_ = true;
        if (h.File) {
          Remove(s);
          return;
        }
        const std::optional<FileIdentity> there = env_.IdentityOf(h.Path);
        if (there && there->SameFile(h.Seen) && !env_.DeleteFile(h.Path)) {
          throw CannotFinish(h.Path + " could not be removed");
        }
        break;
    }
    h.File.reset();
    facts_.At(s) = NameFacts{};
  }

  std::string Holds(Slot s, const NameFacts& n) const {
    switch (n.What) {
      case Kind::kAbsent:
        return "";
      case Kind::kOther:
        return "something that is no regular file";
      case Kind::kHeld:
        return "a file another program holds";
      case Kind::kEmpty:
      case Kind::kFile:
        break;
    }
    if (!n.Ours && !IsInput(s)) return "a file of user " + std::to_string(n.Owner);
    if (facts_.Record != FoundRecord::Kind::kRecord) {
      return n.What == Kind::kEmpty ? "an empty file"
                                    : "a file of " + std::to_string(n.Size) + " bytes";
    }
    if (n.CutShort) {
      return facts_.Recorded.Step != FixStep::kCopying
                 ? "a copy cut short"
                 : std::string("a partial copy of the restructured ") +
                       (IsDataSlot(s) ? "data" : "index");
    }
    if (n.Holds == 0)
      return n.What == Kind::kEmpty ? "an empty file" : "a file this Fix did not make";
    std::string text;
    for (const auto& [content, what] :
         {std::pair{kOldData, "the old data"}, std::pair{kNewData, "the restructured data"},
          std::pair{kOldIndex, "the old index"}, std::pair{kNewIndex, "the restructured index"}}) {
      if ((n.Holds & content) == 0) continue;
      text += text.empty() ? what : std::string(" (the same bytes as ") + what + ")";
    }
    return text;
  }

  std::string Describe(const std::array<NameFacts, kSlotCount>& names) const {
    std::string text;
    for (size_t i = 0; i < kSlotCount; ++i) {
      const std::string what = Holds(static_cast<Slot>(i), names[i]);
      if (what.empty()) continue;
      text += (text.empty() ? "" : ", ") + PathOf(static_cast<Slot>(i)) + " holds " + what;
    }
    if (text.empty()) text = "nothing of it is left under its names";
    return text;
  }

  std::string Head() const {
    return "Cannot finish the interrupted Fix of " + inputs_.DataPath + " and " + inputs_.IndexPath;
  }

  ReplaceError Undecidable() const {
    using Why = RecoveryPlan::Why;
    std::string why;
    switch (plan_.Reason) {
      case Why::kDamagedRecord:
        return ReplaceError(Head() + ": its record " + names_.Record +
                            " is damaged (it holds no whole entry).\n" + Describe(facts_.Names) +
                            ".\nNothing was changed; move the record elsewhere once you have "
                            "made sure these files hold the pair you want");
      case Why::kUnknownAtInput:
        why = PathOf(plan_.Where) + " holds " + Holds(plan_.Where, facts_.At(plan_.Where));
        break;
      case Why::kNameTaken:
        why = PathOf(plan_.Where) + ", a name the Fix needs, holds " +
              Holds(plan_.Where, facts_.At(plan_.Where));
        break;
      default:
        why = "neither the old pair nor its restructured copy is whole";
    }
    return ReplaceError(Head() + ": " + why + ".\n" + Describe(facts_.Names) +
                        ".\nNothing was changed; the record of the Fix is " + names_.Record);
  }

  ReplaceError CannotFinish(const std::string& what) const {
    return ReplaceError(Head() + ": " + what + ".\nNow " + Describe(facts_.Names) +
                        "; the next Fix tries again");
  }
  ReplaceError CannotMove(Slot s) const { return CannotFinish(PathOf(s) + " could not be moved"); }
  ReplaceError Changed(Slot s) const {
    return CannotFinish(PathOf(s) + " changed while it was looked at");
  }

  StaticsPaths inputs_;
  Env& env_;
  PairNames names_;
  FileIdentity record_{};
  RecoveryFacts facts_;
  std::array<Held, kSlotCount> held_;
  std::optional<NormalFormPlan> oldPlan_;  // while copying: what the run writes
  RecoveryPlan plan_;
  int trashed_ = 0;
  bool removedInstead_ = false;
};

// A record of another pair of these names while an input is missing: the
// missing input is what the Fix reports, and nothing is done.
bool InputMissing(const StaticsPaths& paths, Env& env) {
  return !env.FileExists(paths.DataPath) || !env.FileExists(paths.IndexPath);
}

}  // namespace

InterruptedFix FindInterruptedFix(const StaticsPaths& typed, Env& env) {
  Recovery recovery(StoredPaths(typed, env), env);
  if (!recovery.Look()) return {};
  recovery.Plan();
  if (recovery.OtherPair() && InputMissing(typed, env)) return {};
  recovery.RefuseUnlessPlanned();
  return recovery.Result();
}

void FinishInterruptedFix(const StaticsPaths& typed, RestructureObserver& observer, Env& env) {
  Recovery recovery(StoredPaths(typed, env), env);
  if (!recovery.Look()) return;
  const RecoveryPlan plan = recovery.Plan();
  if (recovery.OtherPair() && InputMissing(typed, env)) return;
  recovery.RefuseUnlessPlanned();
  if (plan.Outcome == Verdict::kNothing) return;
  const InterruptedFix found = recovery.Result();
  const StaticsPaths& inputs = recovery.Inputs();
  // A Fix that ended keeping both inputs left its copies on purpose; only
  // one cut short was interrupted.
  const std::string text =
      (recovery.Kept()
           ? "An earlier Fix of " + inputs.DataPath + " and " + inputs.IndexPath +
                 " kept both and left its copies: "
           : "Found an interrupted Fix of " + inputs.DataPath + " and " + inputs.IndexPath + ": ") +
      found.Description;
  // What must change is told before it changes; a removal only, once done.
  if (plan.Moves()) observer.ShowStatus(text);
  recovery.Carry();
  // A record alone, of a run cut before it made anything, is not worth a word.
  if (!plan.Moves() && plan.Actions.empty()) return;
  std::string done = !plan.Moves() ? "what was left of it was removed"
                     : plan.Outcome == Verdict::kForward
                         ? "the restructured pair is now in place"
                         : "the old pair is back in place";
  if (recovery.Trashed() > 0) done += "; the old pair is in the trash";
  if (recovery.RemovedForWantOfATrash()) {
    done += "; there is no trash for its drive, so the old pair was removed";
  }
  observer.ShowStatus(text + "; " + done);
}
