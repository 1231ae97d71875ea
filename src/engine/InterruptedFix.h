#pragma once

#include <cstdint>
#include <string>

#include "Env.h"
#include "RestructureObserver.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

// What the names of a pair show of a Fix that stopped while it put the new
// pair in place (killed, or the machine lost power). Only the files tell: a
// pair is recognised when one index under the input, work or swap names is the
// normal form of another, and one data file the normal form of another under
// that old index, byte for byte.
struct InterruptedFix {
  enum class State {
    kNone,          // nothing of the kind: the inputs hold a pair of their own
    kHalfReplaced,  // part of the new pair lies under the input names, part not
    kOldPairLeft,   // the new pair is in place; the old one lies under other names
  };
  State Found = State::kNone;
  // Where each file of both pairs lies, for the status line and the check report.
  std::string Description;
};

// Looks for an interrupted Fix of the pair named by inputs. Opens the files it
// reads not shared and changes nothing. Throws EFOpenError when one of them is
// held by another program, EReadError when one cannot be read.
InterruptedFix FindInterruptedFix(const StaticsPaths& inputs, Env& env,
                                  uint32_t entryCount = kEntryCount);

// Finishes an interrupted Fix of the pair: puts the new pair under the input
// names and removes the old one, telling through observer.ShowStatus what it
// found and did. Does nothing when there is none. Throws ReplaceError when the
// new pair cannot be put in place; the message says which name holds what.
void FinishInterruptedFix(const StaticsPaths& inputs, RestructureObserver& observer, Env& env,
                          uint32_t entryCount = kEntryCount);
