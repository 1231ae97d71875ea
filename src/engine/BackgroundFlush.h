#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "Env.h"

// Keeps one data flush of a file going whenever bytes were appended since the
// last one began, so that the disk writes while the copy goes on and the final
// sync finds little left: the device flush, not the copy, is the slow part of
// a run.
//
// Its thread calls nothing but file.SyncData(); every other call of the run,
// the observer's included, stays on the caller's thread. (A request to end the
// program may be noted on either thread; the copy loop polls it.) It must be
// finished or destroyed before the file is closed, deleted or renamed.
class BackgroundFlush {
 public:
  // Starts the thread. When the system cannot start one, the run goes on
  // without it and the final sync does all the flushing.
  explicit BackgroundFlush(OutputFile& file);
  // Abandons the flushing: waits for a flush under way, starts none, joins the
  // thread. Reports nothing; for the paths on which the run has already failed.
  ~BackgroundFlush();

  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  // Says that bytes were appended to the file. Call it per write, not per
  // entry: waking an idle flusher takes a system call.
  void Appended();

  // Lets one last flush cover what was appended since the last one began,
  // waits for it and joins the thread. Throws the exception of the first
  // flush that failed (FileWriteError, "Cannot write to file %s"): a failed
  // flush has consumed the file's write error, which the final sync would
  // then no longer report.
  void Finish();

 private:
  enum class State { kRunning, kFinishing, kAbandoned };

  void Run();
  void Join(State how);

  OutputFile& file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t appended_ = 0;  // Appended() calls so far
  uint64_t covered_ = 0;   // appended_ when the last flush began
  State state_ = State::kRunning;
  std::exception_ptr failure_;
  std::thread thread_;
};
