#pragma once

// The wait cursor over every window of the program for the object's life: a run that holds
// the thread takes no input, and the cursor says so. The cursor before comes back when the
// object goes, also when a failure leaves the run.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};
