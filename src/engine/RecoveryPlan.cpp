#include "RecoveryPlan.h"

#include <optional>

namespace {

using Kind = NameFacts::Kind;
using Verdict = RecoveryPlan::Verdict;
using Why = RecoveryPlan::Why;

// The four names of one file of the pair, and its two recorded contents.
struct Family {
  Slot Input, Work, Swap, Copy;
  unsigned Old, New;
  std::array<Slot, 4> Slots() const { return {Input, Work, Swap, Copy}; }
};
constexpr Family kData{Slot::kDataInput, Slot::kDataWork, Slot::kDataSwap,
                       Slot::kDataCopy,  kOldData,        kNewData};
constexpr Family kIndex{Slot::kIndexInput, Slot::kIndexWork, Slot::kIndexSwap,
                        Slot::kIndexCopy,  kOldIndex,        kNewIndex};
constexpr std::array<const Family*, 2> kFamilies = {&kData, &kIndex};

const Family& FamilyOf(Slot s) { return IsDataSlot(s) ? kData : kIndex; }

// Plans on a copy of the facts, which each action planned changes as the
// action will change the disk.
class Planner {
 public:
  explicit Planner(const RecoveryFacts& facts)
      : names_(facts.Names), step_(facts.Recorded.Step), toTrash_(facts.Recorded.ToTrash) {}

  RecoveryPlan Plan() {
    switch (step_) {
      case FixStep::kCopying:
        return CutDuringCopy();
      case FixStep::kKept:
        return Kept();
      case FixStep::kSwapped:
      case FixStep::kTrashed:
        if (InputChangedSince()) return CompletedAndChanged();
        return MoveIn();
      default:
        return MoveIn();
    }
  }

 private:
  NameFacts& At(Slot s) { return names_[static_cast<size_t>(s)]; }
  const NameFacts& At(Slot s) const { return names_[static_cast<size_t>(s)]; }

  // Whether a name other than except holds content, in a file the recovery
  // may count on: another user's file beside the pair vouches for nothing.
  bool Somewhere(unsigned content, std::optional<Slot> except = {}) const {
    for (const Family* f : kFamilies) {
      for (Slot s : f->Slots()) {
        if (!At(s).Ours && !IsInput(s)) continue;
        if (s != except && (At(s).Holds & content) != 0) return true;
      }
    }
    return false;
  }
  bool NewWhole(std::optional<Slot> except = {}) const {
    return Somewhere(kNewData, except) && Somewhere(kNewIndex, except);
  }
  // Once the record says the old pair is being removed (or moved to the
  // trash), it counts no more.
  bool OldWhole(std::optional<Slot> except = {}) const {
    return step_ != FixStep::kSwapped && step_ != FixStep::kTrashed &&
           Somewhere(kOldData, except) && Somewhere(kOldIndex, except);
  }

  // A file the record does not know: no regular file, one of another user,
  // or bytes that are none of the recorded contents.
  bool Unknown(Slot s) const {
    const NameFacts& n = At(s);
    if (n.What == Kind::kOther || n.What == Kind::kHeld) return true;
    if (n.What == Kind::kAbsent) return false;
    if (!n.Ours && !IsInput(s)) return true;
    return n.What == Kind::kFile && n.Holds == 0 && !n.CutShort;
  }

  // Whether the file under s is the only copy of a recorded content while no
  // pair other than one it is part of is whole without it. Counted in files,
  // not contents: a file that holds both the old and the new data is one copy.
  // Where a rename is two device writes (exFAT), a cut between them may leave
  // the file with no name, so such a file is copied, never renamed.
  bool OnlyCopy(Slot s) const {
    for (unsigned content : {kOldData, kOldIndex, kNewData, kNewIndex}) {
      if ((At(s).Holds & content) == 0 || Somewhere(content, s)) continue;
      const bool isOld = content == kOldData || content == kOldIndex;
      const bool otherWhole = isOld ? NewWhole(s) : OldWhole(s);
      if (!otherWhole) return true;
    }
    return false;
  }

  void Add(RecoveryAction::Kind what, Slot from, Slot to = Slot::kDataInput,
           Slot via = Slot::kDataInput) {
    plan_.Actions.push_back({what, from, to, via, At(from).Holds});
  }

  void Remove(Slot s) {
    Add(RecoveryAction::Kind::kRemove, s);
    At(s) = NameFacts{};
  }

  // A leftover that goes: where the run asked for the trash and the new pair
  // is in place, a part of the old pair goes to the trash (the way back to it,
  // as the run would have put it there, the same bytes as the new file or
  // not); anything else is removed.
  void Discard(Slot s, bool newInPlace) {
    if (toTrash_ && newInPlace && (At(s).Holds & (kOldData | kOldIndex)) != 0) {
      Add(RecoveryAction::Kind::kTrash, s);
      At(s) = NameFacts{};
      return;
    }
    Remove(s);
  }

  // Frees s for a move, where what lies there is worth nothing: an empty file
  // of ours, or a file of ours whose every content another name holds too.
  bool Free(Slot s) {
    const NameFacts& n = At(s);
    if (n.What == Kind::kAbsent) return true;
    if (Unknown(s) || !n.Ours) return false;
    if (n.What == Kind::kEmpty || n.CutShort) {
      Remove(s);
      return true;
    }
    for (unsigned content : {kOldData, kOldIndex, kNewData, kNewIndex}) {
      if ((n.Holds & content) != 0 && !Somewhere(content, s)) return false;
    }
    Remove(s);
    return true;
  }

  // Moves the file under from to the free name to: renamed, or copied where
  // it is the only copy of something.
  bool Move(Slot from, Slot to) {
    const Family& f = FamilyOf(from);
    if (OnlyCopy(from)) {
      // Through the copy name; the only copy under it goes through another
      // free name of the run's.
      std::optional<Slot> via;
      for (Slot s : {f.Copy, f.Work, f.Swap}) {
        if (s != from && s != to && Free(s)) {
          via = s;
          break;
        }
      }
      if (!via) return Refuse(Why::kNameTaken, f.Copy);
      Add(RecoveryAction::Kind::kCopy, from, to, *via);
    } else {
      Add(RecoveryAction::Kind::kRename, from, to);
    }
    At(to) = At(from);
    At(from) = NameFacts{};
    return true;
  }

  bool Refuse(Why why, Slot where) {
    plan_.Outcome = Verdict::kRefuse;
    plan_.Reason = why;
    plan_.Where = where;
    plan_.Actions.clear();
    return false;
  }

  // The first name of f that holds content, other than f's input name.
  std::optional<Slot> Source(const Family& f, unsigned content) const {
    for (Slot s : {f.Work, f.Swap, f.Copy}) {
      if ((At(s).Holds & content) != 0) return s;
    }
    return std::nullopt;
  }

  // Brings the wanted file of f to its input name.
  bool BringIn(const Family& f, unsigned want) {
    if ((At(f.Input).Holds & want) != 0) return true;
    const Slot from = *Source(f, want);
    // The input's own file, when it is worth keeping (the family's other
    // content, held nowhere else), goes to a name the move leaves or frees.
    if (Free(f.Input)) return Move(from, f.Input);
    if (Unknown(f.Input)) return Refuse(Why::kUnknownAtInput, f.Input);
    const Slot aside = from == f.Work ? f.Swap : f.Work;
    if (!Free(aside)) return Refuse(Why::kNameTaken, aside);
    return Move(f.Input, aside) && Move(from, f.Input);
  }

  // Every name but the inputs that holds a recorded content, or the start of
  // one, goes once the wanted files are in.
  void RemoveLeftovers(unsigned contents, bool newInPlace) {
    for (const Family* f : kFamilies) {
      for (Slot s : {f->Work, f->Swap, f->Copy}) {
        const NameFacts& n = At(s);
        if (!n.Ours || n.What == Kind::kAbsent || n.What == Kind::kOther || n.What == Kind::kHeld) {
          continue;
        }
        // (An empty file of the user's is the program's own without a record too.)
        const bool copyLeft = n.CutShort || n.What == Kind::kEmpty;
        if ((n.Holds & contents) != 0) {
          Discard(s, newInPlace);
        } else if (copyLeft) {
          Remove(s);
        }
      }
    }
  }

  // Forward when the new pair is whole, else back when the old one is; a run
  // that chose to keep the old pair is taken back first.
  RecoveryPlan MoveIn(bool back = false) {
    const bool forward = back ? !OldWhole() && NewWhole() : NewWhole();
    if (!forward && !OldWhole()) {
      Refuse(Why::kNeitherWhole, Slot::kDataInput);
      return plan_;
    }
    for (const Family* f : kFamilies) {
      if (!BringIn(*f, forward ? f->New : f->Old)) return plan_;
    }
    plan_.Outcome =
        plan_.Moves() ? (forward ? Verdict::kForward : Verdict::kBack) : Verdict::kCleanUp;
    RemoveLeftovers(kOldData | kOldIndex | kNewData | kNewIndex, forward);
    plan_.RemoveRecord = true;
    return plan_;
  }

  // A run cut while it wrote its copies: its own partial copies go, and the
  // empty files under the work names, which are the user's own anyway.
  RecoveryPlan CutDuringCopy() {
    for (Slot s : {Slot::kDataWork, Slot::kIndexWork}) {
      const NameFacts& n = At(s);
      if (n.Ours && ((n.What == Kind::kFile && n.CutShort) || n.What == Kind::kEmpty)) Remove(s);
    }
    plan_.Outcome = Verdict::kCleanUp;
    plan_.RemoveRecord = true;
    return plan_;
  }

  // A run that kept both inputs left its complete copies: they go while the
  // inputs hold the old pair, which is never touched.
  RecoveryPlan Kept() {
    // A run that kept both inputs left them holding the old pair; where
    // something moved them since, the old pair is put back first.
    if ((At(kData.Input).Holds & kOldData) == 0 || (At(kIndex.Input).Holds & kOldIndex) == 0) {
      return MoveIn(true);
    }
    for (const Family* f : kFamilies) {
      for (Slot s : {f->Work, f->Swap, f->Copy}) {
        const NameFacts& n = At(s);
        if (!n.Ours || n.What == Kind::kAbsent || n.What == Kind::kOther || n.What == Kind::kHeld) {
          continue;
        }
        const bool copy = n.Holds != 0;
        if (copy || n.CutShort || n.What == Kind::kEmpty) {
          Remove(s);
        }
      }
    }
    plan_.Outcome = Verdict::kCleanUp;
    plan_.RemoveRecord = true;
    return plan_;
  }

  // After both swaps: an input that holds a file the record does not know
  // was changed since the replacement completed.
  bool InputChangedSince() const { return Unknown(kData.Input) || Unknown(kIndex.Input); }

  // The replacement completed and the pair was changed since: only the old
  // pair's removal is finished; everything else stays.
  RecoveryPlan CompletedAndChanged() {
    RemoveLeftovers(kOldData | kOldIndex, true);
    // What holds the new files too is kept: it may be all there is of them.
    plan_.Outcome = Verdict::kCleanUp;
    plan_.RemoveRecord = true;
    return plan_;
  }

  std::array<NameFacts, kSlotCount> names_;
  FixStep step_;
  bool toTrash_;
  RecoveryPlan plan_;
};

}  // namespace

bool RecoveryPlan::Moves() const {
  for (const RecoveryAction& a : Actions) {
    if (a.What == RecoveryAction::Kind::kRename || a.What == RecoveryAction::Kind::kCopy) {
      return true;
    }
  }
  return false;
}

RecoveryPlan PlanRecovery(const RecoveryFacts& facts) {
  RecoveryPlan plan;
  switch (facts.Record) {
    case FoundRecord::Kind::kNone:
    case FoundRecord::Kind::kNotAFile:
      return plan;  // nothing of a run: what is in the way is the run's refusal
    case FoundRecord::Kind::kNothing:
      // Cut before its first entry was durable: nothing was written under a
      // work name but empty files, which are ours without a record. Bytes
      // there say something else happened since, which this record cannot
      // tell: it is as good as damaged.
      for (size_t i = 0; i < kSlotCount; ++i) {
        const NameFacts& n = facts.Names[i];
        if (!IsInput(static_cast<Slot>(i)) && n.What != NameFacts::Kind::kAbsent &&
            n.What != NameFacts::Kind::kEmpty) {
          plan.Outcome = RecoveryPlan::Verdict::kRefuse;
          plan.Reason = RecoveryPlan::Why::kDamagedRecord;
          return plan;
        }
      }
      if (!facts.RecordOurs) return plan;
      plan.Outcome = RecoveryPlan::Verdict::kCleanUp;
      plan.RemoveRecord = true;
      return plan;
    case FoundRecord::Kind::kDamaged:
      plan.Outcome = RecoveryPlan::Verdict::kRefuse;
      plan.Reason = RecoveryPlan::Why::kDamagedRecord;
      return plan;
    case FoundRecord::Kind::kRecord:
      break;
  }
  if (!facts.RecordOurs) {
    plan.Outcome = RecoveryPlan::Verdict::kRefuse;
    plan.Reason = RecoveryPlan::Why::kOthersRecord;
    return plan;
  }
  if (!facts.SamePair) {
    plan.Outcome = RecoveryPlan::Verdict::kOtherPair;
    return plan;
  }
  // What a held file holds cannot be told, so nothing is decided while one is
  // (a scanner lets go in a moment; the record waits for the next Fix).
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (facts.Names[i].What == NameFacts::Kind::kHeld) {
      plan.Outcome = RecoveryPlan::Verdict::kRefuse;
      plan.Reason = RecoveryPlan::Why::kHeld;
      plan.Where = static_cast<Slot>(i);
      return plan;
    }
  }
  return Planner(facts).Plan();
}
