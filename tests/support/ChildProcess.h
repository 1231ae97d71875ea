#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A pipe as a started child's standard output in place of a file: one that
// ChildProcess::ReadReport reads, one whose reading end is closed before the child starts, so
// that every write to it fails, or (POSIX only) one that ReadReport reads which is already full
// when the child starts, so that the child's first write waits until the test reads (the
// filler, 'f' bytes, comes first).
enum class OutPipe { kNone, kReport, kUnread, kFull };

// Where a started child's standard streams go: a file (Out and Err created or truncated), or ""
// for the test's own; Pipe, when set, in place of Out.
struct ChildStreams {
  std::string In;
  std::string Out;
  std::string Err;
  OutPipe Pipe = OutPipe::kNone;
};

// A child process of the tests: a program started with its standard streams where the test
// wants them, or (POSIX only) a forked copy of the test process that runs a function. A child
// still running when the object goes is killed and waited for, so that no test leaves one
// behind, also when an assertion ends the test early.
class ChildProcess {
 public:
  using Streams = ChildStreams;

  // The file that reads as empty and swallows what is written ("/dev/null", "NUL").
  static const char* const kNullDevice;

  // Starts program (a path, not looked up in PATH) with args, in dir ("" for the test's own
  // working directory). Started() tells whether it could be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir = "", const Streams& streams = {});

#ifndef _WIN32
  // Runs body in a forked copy of this process. The copy never returns into the tests: it ends
  // with body's result as its exit code, or with 125 when body lets an exception through. body
  // may write to report, a pipe that ReadReport reads.
  explicit ChildProcess(const std::function<int(int report)>& body);
#endif

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;

  // What the child wrote to its report until it closed it (ended) or `most` bytes came.
  std::string ReadReport(size_t most = SIZE_MAX);

  // Waits until the child has ended and returns how: on POSIX the wait status (WIFEXITED ...
  // read it), on Windows the exit code; -1 when it was never started. Any later call returns
  // the same.
  int Wait();
  // The same, waiting at most limit: nothing while the child still runs after it.
  std::optional<int> WaitAtMost(std::chrono::milliseconds limit);

#ifndef _WIN32
  // Sends the child signal.
  void Signal(int signal);
  // The child's process id, -1 when it was never started.
  int ProcessId() const { return Started() ? static_cast<int>(process_) : -1; }
#endif

  // The exit code in what Wait returned, or -1 when the child did not exit by itself (a signal
  // ended it, or it never started).
  static int ExitCodeOf(int ended);

 private:
  intptr_t process_ = -1;  // the pid, or the process handle
  intptr_t report_ = -1;   // the reading end of the report pipe
  std::optional<int> ended_;
};
