#pragma once

#include <atomic>
#include <cstddef>

#include "StopToken.h"

// What a program says on standard error, at once, when a request is noted:
// First at the first request, Again at each later one, each on a line of its
// own. OpenLine, when given, holds the length of a line that the program's last
// output to the terminal left unfinished (a progress bar), 0 when none: that
// line is blanked out first, so that the text takes its place, and OpenLine is
// then 0. The texts must outlive the deferral.
struct StopNotice {
  const char* First = nullptr;
  const char* Again = nullptr;
  std::atomic<size_t>* OpenLine = nullptr;
};

// While one lives, an interrupt, termination or hang-up request (SIGINT,
// SIGTERM, SIGHUP on POSIX; a console close or Ctrl+C on Windows) that would
// end the process is noted instead, so that the work under way can stop at a
// safe point or finish. When it is destroyed, a noted request ends the process
// as it would have: by the signal on POSIX (a shell shows 128 + its number), with
// STATUS_CONTROL_C_EXIT (0xC000013A) on Windows. A request the
// process ignores or handles itself is left alone. Made by a program around
// the work it guards, never by a library: ending the process is the
// program's decision.
class SignalDeferral {
 public:
  explicit SignalDeferral(const StopNotice& notice = {});
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;

  // Requested once a request has been noted; valid while this object lives.
  StopToken Token() const;
};
