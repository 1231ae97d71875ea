#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RestructureObserver.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

// The file layer, for tests and the CLI; a caller without one never needs it.
class Env;

// What the names of a pair show of a Fix that stopped while it put the new
// pair in place (killed, or the machine lost power). Only the files tell: a
// pair is recognised only in a layout a run leaves (the data always swapped
// first, see kLayouts), every other name of the six free or empty, with the
// new index exactly the normal form of the old one and the new data, byte
// for byte, the old data's blocks packed under it. Any other layout is no
// interrupted Fix; its files are left to the run's check of the names it
// writes.
struct InterruptedFix {
  enum class State {
    kNone,          // nothing of the kind: the inputs hold a pair of their own
    kHalfReplaced,  // part of the new pair lies under the input names, part not
    kOldPairLeft,   // the new pair is in place; the old one lies under other names
  };
  State Found = State::kNone;
  // Where each file of both pairs lies, for the status line and the check report.
  std::string Description;
  // The names holding what is left of the old pair, which finishing removes.
  std::vector<std::string> OldPair;
};

// Looks for an interrupted Fix of the pair named by inputs. Opens the files it
// reads not shared and changes nothing. Throws FileOpenError when one of them is
// held by another program, FileReadError when one cannot be read.
InterruptedFix FindInterruptedFix(const StaticsPaths& inputs, Env& env,
                                  uint32_t entryCount = kEntryCount);

// Finishes an interrupted Fix of the pair: puts the new pair under the input
// names and removes the old one, telling through observer.ShowStatus what it
// found and did. Does nothing when there is none. Throws ReplaceError when the
// new pair cannot be put in place; the message says which name holds what.
void FinishInterruptedFix(const StaticsPaths& inputs, RestructureObserver& observer, Env& env,
                          uint32_t entryCount = kEntryCount);
