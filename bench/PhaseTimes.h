#pragma once

#include <string>

// Where the time of one tarnwick-cli run goes, read from a trace of its system
// calls (strace, all threads), in milliseconds. The trace slows the run down
// somewhat; the split, not the total, is what it is for.
struct Phases {
  double Setup = 0;      // start until the first write to a work file
  double Copy = 0;       // until the last write to a work file ends
  double FlushWait = 0;  // until the last background flush ends, when it ends later
  double FinalSync = 0;  // until the last fsync of a work file ends
  double Replace = 0;    // until the process is gone: modes, renames, directory syncs, exit
  double Total = 0;
};

// True when strace can be started.
bool CanTrace();

// Runs the CLI once under strace on the pair. Throws std::runtime_error when
// the run fails or the trace lacks a phase.
Phases TracePhases(const std::string& cli, const std::string& data, const std::string& index,
                   const std::string& traceFile);
