#pragma once

#include "StopToken.h"

// While one lives, an interrupt, termination or hang-up request (SIGINT,
// SIGTERM, SIGHUP on POSIX; a console close or Ctrl+C on Windows) that would
// end the process is noted instead, so that the work under way can stop at a
// safe point or finish. When it is destroyed, a noted request ends the process
// as it would have (exit status 128 + the signal's number). A request the
// process ignores or handles itself is left alone. Made by a program around
// the work it guards, never by a library: ending the process is the
// program's decision.
class SignalDeferral {
 public:
  SignalDeferral();
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;

  // Requested once a request has been noted; valid while this object lives.
  StopToken Token() const;
};
