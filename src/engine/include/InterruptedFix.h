#pragma once

#include <string>
#include <vector>

#include "RestructureObserver.h"
#include "StaticsPaths.h"

// The file layer, for tests and the CLI; a caller without one never needs it.
class Env;

// What the record of a pair shows of a Fix that stopped before it ended
// (killed, or the machine lost power), and what finishing it does. Only the
// record of this user's run of this pair decides: each name of the pair is
// known by the size and hash of what it holds (a partial copy by its file
// number, owner and bytes), and the Fix is finished forward when both new
// files are somewhere, else undone to the old pair when both old files are.
// A file the record cannot vouch for is never removed, moved or written over,
// and a record of another user, of another pair or that is damaged is never
// obeyed. Without a record there is no interrupted Fix, and nothing under a
// work or swap name is this program's own but an empty file of the user's.
struct InterruptedFix {
  enum class State {
    kNone,          // no record: the inputs hold a pair of their own
    kHalfReplaced,  // a name must change before the pair is whole again
    kLeftovers,     // the inputs hold a whole pair; files of the Fix are left to remove
  };
  State Found = State::kNone;
  // Where each file of both pairs lies, for the status line and the check report.
  std::string Description;
  // What finishing does, in its order, one line each (rename, copy, remove).
  std::vector<std::string> Steps;
  // Every name that holds a file now and none once finishing is done (the
  // record last), for the check report.
  std::vector<std::string> RemovedFirst;
};

// Looks for an interrupted Fix of the pair named by inputs. Opens the files it
// reads not shared and changes nothing. Returns kNone when the record is of
// another pair of these names and an input is missing (the missing input is
// then what a Fix reports). Throws FileOpenError when one of the files is held
// by another program (a run of the pair going on holds its record),
// FileReadError when one cannot be read, and ReplaceError when the record
// cannot be finished or undone, is damaged, is another user's or is of
// another pair: the message says which name holds what, and never advises
// moving a file that holds the only copy of anything.
InterruptedFix FindInterruptedFix(const StaticsPaths& inputs, Env& env);

// Finishes (or undoes) an interrupted Fix of the pair as FindInterruptedFix
// plans it, each step durable before the next, the record removed last;
// tells through observer.ShowStatus what it found and did. Does nothing when
// there is none. Throws as FindInterruptedFix does, and ReplaceError when a
// name cannot be changed or a file removed, or holds no longer what it held
// when looked at; the record then stays for the next Fix.
void FinishInterruptedFix(const StaticsPaths& inputs, RestructureObserver& observer, Env& env);
