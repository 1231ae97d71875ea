#pragma once

#include <condition_variable>
#include <cstddef>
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
// The writers are held to the disk's pace: no more than a window of bytes
// (about half a second of what the flushes so far managed, at least
// kMinWindow) may wait for a flush at any time. So the copy's progress follows
// what the disk took rather than what the cache took, and a flush under way
// when the run stops, which must be waited for, is short.
//
// Its thread calls nothing but file.SyncData(); every other call of the run,
// the observer's included, stays on the caller's thread. (A request to end the
// program may be noted on either thread; the copy loop polls it.) It must be
// finished or destroyed before the file is closed, deleted or renamed.
class BackgroundFlush {
 public:
  // The window before any flush has ended, and the least it becomes.
  static constexpr uint64_t kMinWindow = uint64_t{4} << 20;

  // Starts the thread. When the system cannot start one, the run goes on
  // without it and the final sync does all the flushing.
  explicit BackgroundFlush(OutputFile& file);
  // Abandons the flushing: waits for a flush under way, starts none, joins the
  // thread. Reports nothing; for the paths on which the run has already failed.
  ~BackgroundFlush();

  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  // Called by a writer before it appends bytes: waits while a window's worth
  // of bytes appended is not yet covered by a finished flush. False, at once,
  // once Release() was called or a flush failed: nothing more is to be written.
  bool MayAppend();

  // Says that n bytes were appended to the file. Call it per write, not per
  // entry: waking an idle flusher takes a system call.
  void Appended(size_t n);

  // For a copy that stops: ends every wait in MayAppend, and starts no flush
  // after the one under way. Work files that are about to be removed need none.
  void Release();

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
  std::condition_variable wake_;     // the flusher's
  std::condition_variable flushed_;  // the writers'
  uint64_t appended_ = 0;            // bytes appended so far
  uint64_t covered_ = 0;             // appended_ when the last flush began
  uint64_t durable_ = 0;             // appended_ when the last finished flush began
  uint64_t window_ = kMinWindow;
  // What the flushes took so far, for the window.
  uint64_t flushedBytes_ = 0;
  double flushSeconds_ = 0;
  State state_ = State::kRunning;
  bool flushing_ = false;  // a flusher runs and will end the writers' waits
  bool released_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};
