#include "PairLook.h"

#include "InterruptedFix.h"
#include "Restructure.h"

PairLook LookAtPair(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                    uint32_t entryCount) {
  PairLook look;
  // A half-replaced pair comes first: its inputs do not form a pair.
  const InterruptedFix interrupted = FindInterruptedFix(paths, env);
  if (interrupted.Found == InterruptedFix::State::kHalfReplaced) {
    look.What = PairLook::Found::kHalfReplaced;
    look.Description = interrupted.Description;
    look.Steps = interrupted.Steps;
    look.Check.RemovedFirst = interrupted.RemovedFirst;
    return look;
  }
  if (ReportMissingInputs(paths, observer, env)) {
    look.What = PairLook::Found::kMissingInput;
    return look;
  }
  // What is left of an old pair, a run removes before it starts: not in its way.
  look.Check = CheckPair(paths, env, entryCount, interrupted.RemovedFirst);
  return look;
}
