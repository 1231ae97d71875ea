#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RestructureObserver.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

// The file layer, for tests and the CLI; a caller without one never needs it.
class Env;

// What the intent record of a pair (see IntentRecord.h) shows of a Fix that
// stopped before it ended (killed, or the machine lost power). Only the
// record decides: with it, each of the six names (the inputs, the work names,
// the swap names) is identified by the size and content hash of what it
// holds as the old data, the old index, the new data, the new index, an empty
// file or something unknown. The Fix is then finished forward when both new
// files are there (they are complete and durable once recorded), else undone
// to the old pair when both old files are; an unknown file is never removed,
// moved or written over. Without a record there is no interrupted Fix, and
// nothing under a work or swap name is this program's own but an empty file.
struct InterruptedFix {
  enum class State {
    kNone,          // no record: the inputs hold a pair of their own
    kHalfReplaced,  // a name must change before the pair is whole again
    kOldPairLeft,   // the inputs hold a whole pair; files of the Fix are left to remove
  };
  State Found = State::kNone;
  // Where each file of both pairs lies, for the status line and the check report.
  std::string Description;
  // Every file finishing removes (the record last), for the check report.
  std::vector<std::string> OldPair;
};

// Looks for an interrupted Fix of the pair named by inputs. Opens the files it
// reads not shared and changes nothing. Throws FileOpenError when one of them is
// held by another program (a run of the pair going on holds its record),
// FileReadError when one cannot be read, and ReplaceError when the record
// matches no state it can finish or undo: the message says which name holds
// what, and never advises moving a file that holds the only copy of anything.
InterruptedFix FindInterruptedFix(const StaticsPaths& inputs, Env& env,
                                  uint32_t entryCount = kEntryCount);

// Finishes (or undoes) an interrupted Fix of the pair, each step durable
// before the next, the record removed last; tells through observer.ShowStatus
// what it found and did. Does nothing when there is none. Throws as
// FindInterruptedFix does, and ReplaceError when a name cannot be changed or
// a file removed; the record then stays for the next Fix.
void FinishInterruptedFix(const StaticsPaths& inputs, RestructureObserver& observer, Env& env,
                          uint32_t entryCount = kEntryCount);
