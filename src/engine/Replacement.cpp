#include "Replacement.h"

#include <algorithm>

#include "WorkPath.h"

const StepRule* RuleOf(FixStep step) {
  for (const StepRule& rule : kReplacementSteps) {
    if (rule.Step == step) return &rule;
  }
  return nullptr;
}

bool MayFollow(FixStep from, FixStep to) {
  const StepRule* rule = RuleOf(from);
  if (rule == nullptr || RuleOf(to) == nullptr) return false;
  if (to == FixStep::kNone) return from != FixStep::kNone;
  return std::find(rule->Next.begin(), rule->Next.end(), to) != rule->Next.end();
}

const char* StepName(FixStep step) {
  switch (step) {
    case FixStep::kNone:
      return "no record";
    case FixStep::kCopying:
      return "copying";
    case FixStep::kComplete:
      return "complete";
    case FixStep::kDataSwapped:
      return "data swapped";
    case FixStep::kSwapped:
      return "swapped";
    case FixStep::kKept:
      return "kept";
    case FixStep::kTrashed:
      return "trashed";
  }
  return "no step";
}

PairNames NamesOfPair(const StaticsPaths& stored) {
  PairNames names;
  names.Inputs = stored;
  names.Work = {MakeWorkPath(stored.DataPath), MakeWorkPath(stored.IndexPath)};
  names.Swap = {MakeSwapPath(names.Work.DataPath), MakeSwapPath(names.Work.IndexPath)};
  names.Copy = {MakeCopyPath(names.Work.DataPath), MakeCopyPath(names.Work.IndexPath)};
  names.Record = names.Work.DataPath + ".tarnwick-intent";
  return names;
}
