#include "InterruptedFix.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ContentHash.h"
#include "Exception.h"
#include "IntentRecord.h"
#include "NameClash.h"
#include "PairSwap.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

namespace {

using State = InterruptedFix::State;

// The names a file of the pair can lie under during a replacement.
enum Place { kInput, kWork, kSwap };
constexpr std::array<Place, 3> kPlaces = {kInput, kWork, kSwap};

// What the record says a file holds, as bits: a file may be two of them (a
// pair already in normal form is its own new pair).
enum Tag : unsigned { kOldData = 1, kOldIndex = 2, kNewData = 4, kNewIndex = 8 };

// One name and what it holds.
struct Name {
  std::string Path;
  enum Kind { kFree, kEmpty, kHeld, kOther } Held = kFree;
  unsigned Tags = 0;
  std::unique_ptr<InputFile> File;  // held not shared while the recovery runs
  FileIdentity Seen{};              // when it was looked at
};

// The data's three names, or the index's.
struct Family {
  std::array<Name, 3> At;
  Name Copy;  // a copy the recovery was writing, under the family's copy name
  Tag Old, New;
  const char* What;  // "data" or "index"
  std::optional<Place> Where(unsigned tag) const {
    for (Place p : kPlaces) {
      if ((At[p].Tags & tag) != 0) return p;
    }
    return std::nullopt;
  }
};

std::string Holds(const Name& n) {
  switch (n.Held) {
    case Name::kFree:
      return "";
    case Name::kEmpty:
      if (n.Tags == 0) return "an empty file";
      break;
    case Name::kOther:
      return "something that is no regular file";
    case Name::kHeld:
      break;
  }
  if (n.Tags == 0) return "a file this Fix did not make";
  std::string text;
  for (const auto& [tag, what] :
       {std::pair{kOldData, "the old data"}, std::pair{kNewData, "the restructured data"},
        std::pair{kOldIndex, "the old index"}, std::pair{kNewIndex, "the restructured index"}}) {
    if ((n.Tags & tag) == 0) continue;
    text += text.empty() ? what : std::string(" (the same bytes as ") + what + ")";
  }
  return text;
}

class Recovery {
 public:
  Recovery(const StaticsPaths& inputs, Env& env) : inputs_(inputs), env_(env) {}

  // Reads the record and looks at the names; false when there is nothing to do.
  bool Look() {
    if (inputs_.DataPath.size() < 3 || inputs_.IndexPath.size() < 3) return false;
    const StaticsPaths work{MakeWorkPath(inputs_.DataPath), MakeWorkPath(inputs_.IndexPath)};
    // Names that reach one file are refused by the run before it writes
    // anything, so no Fix of them can have begun.
    if (WorkNameClash(inputs_, work, env_)) return false;
    recordPath_ = IntentRecordPath(inputs_.DataPath);
    const FoundRecord found = ReadIntentRecord(recordPath_, env_);
    // A file under the record's name that is no record is in the way of the run.
    if (found.Found == FoundRecord::Kind::kNone || found.Found == FoundRecord::Kind::kForeign) {
      return false;
    }
    data_.At[kInput].Path = inputs_.DataPath;
    data_.At[kWork].Path = work.DataPath;
    data_.At[kSwap].Path = MakeSwapPath(work.DataPath);
    index_.At[kInput].Path = inputs_.IndexPath;
    index_.At[kWork].Path = work.IndexPath;
    index_.At[kSwap].Path = MakeSwapPath(work.IndexPath);
    data_.Old = kOldData, data_.New = kNewData, data_.What = "data";
    index_.Old = kOldIndex, index_.New = kNewIndex, index_.What = "index";
    if (found.Found == FoundRecord::Kind::kTorn) return true;  // cut before it was written
    record_ = found.Record;
    if (record_.IndexPath != RecordedIndexName(inputs_.DataPath, inputs_.IndexPath, env_)) {
      throw ReplaceError("Cannot Fix " + inputs_.DataPath + " with " + inputs_.IndexPath +
                         ".\nA Fix of " + inputs_.DataPath + " with " + record_.IndexPath +
                         " was interrupted (its record is " + recordPath_ +
                         "): Fix that pair to finish it");
    }
    hasRecord_ = true;
    if (record_.Step == FixStep::kPrepared) return true;  // nothing was made yet
    if (record_.Step == FixStep::kCopying) {
      // Partial copies, known by the identities recorded when they were made.
      for (Family* f : {&data_, &index_}) {
        const RecordedFile& made = f == &data_ ? record_.NewData : record_.NewIndex;
        Name& n = f->At[kWork];
        const std::optional<FileIdentity> id = env_.IdentityOf(n.Path);
        if (id && env_.KindOf(n.Path) == Env::EntryKind::kRegular && made.Inode != 0 &&
            id->Device == made.Device && id->Inode == made.Inode) {
          n.File = env_.OpenInput(n.Path);
          n.Seen = n.File->Identity();
          n.Held = Name::kHeld;
          n.Tags = f->New;
        }
      }
      return true;
    }
    for (Family* f : {&data_, &index_}) {
      for (Place p : kPlaces) Identify(*f, f->At[p]);
      f->Copy.Path = MakeCopyPath(f->At[kWork].Path);
      Identify(*f, f->Copy);
    }
    return true;
  }

  // Decides what to do, from the record and the names; throws ReplaceError
  // when no whole pair can be had.
  void Decide() {
    if (!hasRecord_ || record_.Step < FixStep::kComplete) return;
    const bool newPair = data_.Where(kNewData) && index_.Where(kNewIndex);
    // Once the old pair is being removed, only forward is whole.
    const bool oldPair =
        record_.Step != FixStep::kSwapped && data_.Where(kOldData) && index_.Where(kOldIndex);
    forward_ = newPair && (record_.Step != FixStep::kKept || !oldPair);
    if (!forward_ && !oldPair)
      throw Undecidable("neither the old pair nor its restructured copy is whole");
    for (Family* f : {&data_, &index_}) {
      const Name& input = f->At[kInput];
      const unsigned want = forward_ ? f->New : f->Old;
      if ((input.Tags & want) != 0) continue;
      if (input.Held == Name::kOther || (input.Held == Name::kHeld && input.Tags == 0)) {
        throw Undecidable(input.Path + " holds a file this Fix did not make");
      }
      moves_ = true;
    }
  }

  InterruptedFix Result() const {
    InterruptedFix r;
    r.Found = moves_ ? State::kHalfReplaced : State::kOldPairLeft;
    r.Description = Describe();
    r.OldPair = Removed();
    r.OldPair.push_back(recordPath_);
    return r;
  }

  // Moves the wanted files in, each rename durable, then removes what is left
  // of the Fix and, last, the record.
  std::vector<std::string> Finish() {
    for (Family* f : {&data_, &index_}) {
      if (hasRecord_ && record_.Step >= FixStep::kComplete) {
        ClearCopy(*f);
        MoveIn(*f);
      }
    }
    SyncPairDirectories(inputs_, env_);
    // Each removed while held, once its name is seen to hold it still, as it was.
    std::vector<Name*> doomed;
    for (Family* f : {&data_, &index_}) {
      for (Place p : {kWork, kSwap}) {
        if (f->At[p].Tags != 0) doomed.push_back(&f->At[p]);
      }
    }
    std::vector<std::string> left;
    for (Name* n : doomed) {
      const std::optional<FileIdentity> there = env_.IdentityOf(n->Path);
      const FileIdentity held = n->File->Identity();
      const bool same = there && there->SameFile(held) && held.Size == n->Seen.Size &&
                        held.ModifiedNs == n->Seen.ModifiedNs && there->Size == held.Size;
      if (same) left.push_back(n->Path);
    }
    const std::vector<std::string> notRemoved = RemoveHeldFiles(left, env_, [&] {
      for (Family* f : {&data_, &index_}) {
        for (Name& n : f->At) n.File.reset();
      }
    });
    if (!notRemoved.empty() || left.size() != doomed.size()) {
      throw ReplaceError("Cannot finish the interrupted Fix of " + inputs_.DataPath + " and " +
                         inputs_.IndexPath + ".\n" + Describe() + ".\n" +
                         (notRemoved.empty() ? "A file of it changed while it was looked at"
                                             : notRemoved.front() + " could not be removed") +
                         "; the next Fix tries again");
    }
    SyncPairDirectories(inputs_, env_);
    env_.DeleteFile(recordPath_);
    env_.SyncDirectoryOf(recordPath_);
    return notRemoved;
  }

  bool Forward() const { return forward_; }
  bool Kept() const { return hasRecord_ && record_.Step == FixStep::kKept; }
  bool Moves() const { return moves_; }

 private:
  // Opens the file under n, when there is one, and tells what the record says
  // it holds: the size first, then the hash.
  void Identify(const Family& f, Name& n) {
    const Env::EntryKind kind = env_.KindOf(n.Path);
    if (kind == Env::EntryKind::kNone) return;
    if (kind != Env::EntryKind::kRegular) {
      n.Held = Name::kOther;
      return;
    }
    n.File = env_.OpenInput(n.Path);
    n.Seen = n.File->Identity();
    n.Held = n.File->Size() == 0 ? Name::kEmpty : Name::kHeld;
    std::optional<ContentHash> hash;
    for (const auto& [tag, file] :
         {std::pair{f.Old, f.Old == kOldData ? &record_.OldData : &record_.OldIndex},
          std::pair{f.New, f.New == kNewData ? &record_.NewData : &record_.NewIndex}}) {
      if (!file->Known || file->Content.Size != n.File->Size()) continue;
      if (!hash) hash = HashOfFile(*n.File);
      if (*hash == file->Content) n.Tags |= tag;
    }
    if (n.Tags == 0 && n.Held == Name::kHeld) n.File.reset();  // never touched
  }

  void Move(Family& f, Place from, Place to) {
    if (Irreplaceable(f, from)) {
      CopyInstead(f, from, to);
      return;
    }
    if (!env_.RenameNoReplace(f.At[from].Path, f.At[to].Path)) throw CannotMove(f.At[from].Path);
    std::swap(f.At[from].File, f.At[to].File);
    std::swap(f.At[from].Tags, f.At[to].Tags);
    std::swap(f.At[from].Held, f.At[to].Held);
    std::swap(f.At[from].Seen, f.At[to].Seen);
    env_.SyncDirectoryOf(f.At[to].Path);
  }

  // True when the file under from is the only copy of a file of one pair
  // while the other pair is not whole. Where a rename is two device writes
  // (exFAT), a cut between them may leave the file with no name at all.
  bool Irreplaceable(const Family& f, Place from) const {
    const Name& n = f.At[from];
    for (unsigned tag : {unsigned{f.Old}, unsigned{f.New}}) {
      if ((n.Tags & tag) == 0) continue;
      bool elsewhere = false;
      for (const Name& other : f.At) elsewhere = elsewhere || (&other != &n && (other.Tags & tag));
      // The old pair counts as Decide counts it: not once it is being removed.
      const bool otherWhole = tag == f.Old ? data_.Where(kNewData) && index_.Where(kNewIndex)
                                           : record_.Step != FixStep::kSwapped &&
                                                 data_.Where(kOldData) && index_.Where(kOldIndex);
      if (!elsewhere && !otherWhole) return true;
    }
    return false;
  }

  const RecordedFile& Recorded(unsigned tag) const {
    switch (tag) {
      case kOldData:
        return record_.OldData;
      case kOldIndex:
        return record_.OldIndex;
      case kNewData:
        return record_.NewData;
      default:
        return record_.NewIndex;
    }
  }

  // Moves the file under from to the free name to as a copy: written under
  // the copy name and synced with its name, given the name to, and only then
  // is the file under from removed. A cut at any point leaves the file whole
  // under from or under to (or both), and a copy cut short under the copy
  // name, which the next recovery removes.
  void CopyInstead(Family& f, Place from, Place to) {
    Name& source = f.At[from];
    Name& target = f.At[to];
    if (f.Copy.Held != Name::kFree) throw CannotMove(source.Path);
    const ContentHash want = Recorded(source.Tags & f.Old ? f.Old : f.New).Content;
    try {
      std::unique_ptr<OutputFile> out = env_.CreateOutput(f.Copy.Path, 0666, true);
      f.Copy.Held = Name::kEmpty;
      if (!env_.CopyAccess(source.Path, f.Copy.Path)) throw CannotMove(source.Path);
      StreamHash hash;
      std::vector<uint8_t> piece(1 << 20);
      for (uint64_t at = 0;;) {
        const size_t got = source.File->ReadAt(at, piece.data(), piece.size());
        if (got == 0) break;
        out->Append(piece.data(), got);
        hash.Add(piece.data(), got);
        at += got;
      }
      if (!(hash.Result() == want)) throw CannotMove(source.Path);
      out->Sync();
      out->Close();
      env_.SyncDirectoryOf(f.Copy.Path);
      if (!env_.RenameNoReplace(f.Copy.Path, target.Path)) throw CannotMove(f.Copy.Path);
      f.Copy.Held = Name::kFree;
    } catch (...) {
      // A copy not given its name is worth nothing: the source still holds it.
      if (f.Copy.Held != Name::kFree) env_.DeleteFile(f.Copy.Path);
      f.Copy.Held = Name::kFree;
      throw;
    }
    env_.SyncDirectoryOf(target.Path);
    target.File = env_.OpenInput(target.Path);
    target.Seen = target.File->Identity();
    target.Held = target.File->Size() == 0 ? Name::kEmpty : Name::kHeld;
    target.Tags = source.Tags;
    // The source goes only while its name still holds the file that was read.
    const std::optional<FileIdentity> there = env_.IdentityOf(source.Path);
    if (!there || !there->SameFile(source.File->Identity())) throw CannotMove(source.Path);
    source.File.reset();
    if (!env_.DeleteFile(source.Path)) throw CannotMove(source.Path);
    source.Held = Name::kFree;
    source.Tags = 0;
    env_.SyncDirectoryOf(source.Path);
  }

  // Removes what lies under the copy name (the record's own name), unless it
  // is the only copy of a file of the family: a copy cut short, or one whose
  // content another name holds too.
  static bool CopyGoes(const Family& f) {
    const Name& n = f.Copy;
    if (n.Held == Name::kFree || n.Held == Name::kOther) return false;
    for (unsigned tag : {unsigned{f.Old}, unsigned{f.New}}) {
      if ((n.Tags & tag) == 0) continue;
      bool elsewhere = false;
      for (const Name& other : f.At) elsewhere = elsewhere || (other.Tags & tag);
      if (!elsewhere) return false;
    }
    return true;
  }

  void ClearCopy(Family& f) {
    Name& n = f.Copy;
    if (!CopyGoes(f)) return;
    n.File.reset();
    if (!env_.DeleteFile(n.Path)) throw CannotMove(n.Path);
    n.Held = Name::kFree;
    n.Tags = 0;
    env_.SyncDirectoryOf(n.Path);
  }

  // Frees a name a move needs, in family f, where what is there is worth
  // nothing: an empty file, or a copy of what another name of f holds too.
  // Anything else there stays, and the move is not made.
  void ClearEmpty(Family& f, Name& n) {
    if (n.Held == Name::kFree) return;
    bool duplicate = n.Held != Name::kOther && n.Tags != 0;
    for (unsigned tag : {unsigned{f.Old}, unsigned{f.New}}) {
      if ((n.Tags & tag) == 0) continue;
      bool elsewhere = false;
      for (const Name& other : f.At) elsewhere = elsewhere || (&other != &n && (other.Tags & tag));
      duplicate = duplicate && elsewhere;
    }
    if (n.Held != Name::kEmpty && !duplicate) return;
    n.File.reset();
    if (!env_.DeleteFile(n.Path)) throw CannotMove(n.Path);
    n.Held = Name::kFree;
    n.Tags = 0;
    env_.SyncDirectoryOf(n.Path);
  }

  // Brings the wanted file of the family to its input name.
  void MoveIn(Family& f) {
    const unsigned want = forward_ ? f.New : f.Old;
    if ((f.At[kInput].Tags & want) != 0) return;
    const Place from = *f.Where(want);
    ClearEmpty(f, f.At[kInput]);
    if (f.At[kInput].Held == Name::kFree) {
      Move(f, from, kInput);
      return;
    }
    // The input name holds the family's other file: it goes to the name the
    // wanted one leaves, or to the work name.
    if (from == kWork) {
      ClearEmpty(f, f.At[kSwap]);
      if (f.At[kSwap].Held != Name::kFree) throw CannotMove(f.At[kSwap].Path);
      Move(f, kInput, kSwap);
      Move(f, kWork, kInput);
      Move(f, kSwap, kWork);
    } else {
      ClearEmpty(f, f.At[kWork]);
      if (f.At[kWork].Held != Name::kFree) throw CannotMove(f.At[kWork].Path);
      Move(f, kInput, kWork);
      Move(f, kSwap, kInput);
    }
  }

  std::vector<std::string> Removed() const {
    std::vector<std::string> removed;
    for (const Family* f : {&data_, &index_}) {
      for (Place p : {kWork, kSwap}) {
        const Name& n = f->At[p];
        if (n.Tags == 0) continue;
        // After the moves, the wanted file is under the input name; whatever
        // the input name holds now goes to a work name.
        removed.push_back(n.Path);
      }
      const unsigned want = forward_ ? f->New : f->Old;
      if (moves_ && (f->At[kInput].Tags & want) == 0 && f->At[kInput].Tags != 0) {
        removed.push_back(f->At[kWork].Path);
      }
      if (CopyGoes(*f)) removed.push_back(f->Copy.Path);
    }
    return removed;
  }

  std::string Describe() const {
    std::string text;
    for (const Family* f : {&data_, &index_}) {
      for (const Name* n : {&f->At[kInput], &f->At[kWork], &f->At[kSwap], &f->Copy}) {
        const bool cutShort = n == &f->Copy && n->Held == Name::kHeld && n->Tags == 0;
        const std::string what = cutShort ? "a copy cut short" : Holds(*n);
        if (what.empty()) continue;
        text += (text.empty() ? "" : ", ") + n->Path + " holds " + what;
      }
    }
    if (text.empty()) text = "nothing of it is left under its names";
    return text;
  }

  ReplaceError Undecidable(const std::string& why) const {
    return ReplaceError("Cannot finish the interrupted Fix of " + inputs_.DataPath + " and " +
                        inputs_.IndexPath + ": " + why + ".\n" + Describe() +
                        ".\nNothing was changed; the record of the Fix is " + recordPath_);
  }

  ReplaceError CannotMove(const std::string& path) const {
    return ReplaceError("Cannot finish the interrupted Fix of " + inputs_.DataPath + " and " +
                        inputs_.IndexPath + ": " + path + " could not be moved.\nNow " +
                        Describe() + "; the next Fix tries again");
  }

  const StaticsPaths& inputs_;
  Env& env_;
  std::string recordPath_;
  bool hasRecord_ = false;
  IntentRecord record_;
  Family data_, index_;
  bool forward_ = true;
  bool moves_ = false;
};

}  // namespace

InterruptedFix FindInterruptedFix(const StaticsPaths& typed, Env& env, uint32_t) {
  const StaticsPaths inputs = StoredPaths(typed, env);
  Recovery recovery(inputs, env);
  if (!recovery.Look()) return {};
  recovery.Decide();
  return recovery.Result();
}

void FinishInterruptedFix(const StaticsPaths& typed, RestructureObserver& observer, Env& env,
                          uint32_t) {
  const StaticsPaths inputs = StoredPaths(typed, env);
  Recovery recovery(inputs, env);
  if (!recovery.Look()) return;
  recovery.Decide();
  const InterruptedFix found = recovery.Result();
  // A Fix that ended keeping both inputs left its copies on purpose; only
  // one cut short was interrupted.
  const std::string text =
      (recovery.Kept()
           ? "An earlier Fix of " + inputs.DataPath + " and " + inputs.IndexPath +
                 " kept both and left its copies: "
           : "Found an interrupted Fix of " + inputs.DataPath + " and " + inputs.IndexPath + ": ") +
      found.Description;
  // What must change is told before it changes; a removal only, once done.
  if (recovery.Moves()) observer.ShowStatus(text);
  recovery.Finish();
  // A record alone, of a run cut before it made anything, is not worth a word.
  if (!recovery.Moves() && found.OldPair.size() == 1) return;
  const std::string done = !recovery.Moves()    ? "what was left of it was removed"
                           : recovery.Forward() ? "the restructured pair is now in place"
                                                : "the old pair is back in place";
  observer.ShowStatus(text + "; " + done);
}
