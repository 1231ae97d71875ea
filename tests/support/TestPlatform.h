#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

// What the tests need from the platform, one implementation per platform.

// Skips the rest of a test that rests on a POSIX fact Windows does not have,
// with the reason printed.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

// The line end the settings layer gives a file that has none yet: the platform's own, as its
// profile functions write it.
#ifdef _WIN32
inline constexpr const char* kNewFileLineEnd = "\r\n";
#else
inline constexpr const char* kNewFileLineEnd = "\n";
#endif

// The path the program's 8-bit string names, for the standard library's file
// calls: on Windows the string is UTF-8, which the narrow calls would read in
// the code page.
std::filesystem::path NativePath(const std::string& path);

// True under Wine, whose file system differs from Windows' in a few places.
bool RunningUnderWine();

// A fresh, empty directory under the platform's temporary folder ($TMPDIR or
// /tmp on POSIX); "" with a test failure when none can be made.
std::string MakeTemporaryDirectory();

// Holds path open the way the file layer's "not shared" keeps others out: an
// exclusive flock() on POSIX, share mode 0 on Windows.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Held() const { return held_; }

 private:
  intptr_t handle_;
  bool held_ = false;
};

// The same hold, taken by a child process until the object goes.
class HeldByAnotherProcess {
 public:
  explicit HeldByAnotherProcess(const std::string& path);
  bool Held() const { return held_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool held_ = false;
};

// Whether a file another program holds open keeps its name until that program lets go: on
// Windows, where an indexer or a virus scanner opens files without letting others delete them;
// not on POSIX, where a file held open is removed and renamed all the same.
#ifdef _WIN32
inline constexpr bool kHoldKeepsTheName = true;
#else
inline constexpr bool kHoldKeepsTheName = false;
#endif

// A second process that opens path as an indexer or a virus scanner does and keeps it open
// until a file named release appears: not shared on Windows, a plain open (no lock) on POSIX.
// Held() once it has the file open; a child still holding it when the object goes is killed.
class OpenedByAnotherProcess {
 public:
  OpenedByAnotherProcess(const std::string& path, const std::string& release);
  bool Held() const { return held_; }
  // Waits until the process has ended: true when it held the file and let go by itself
  // (release is there).
  bool LetGo();

 private:
  std::unique_ptr<ChildProcess> child_;
  bool held_ = false;
};

// How often so far this process's removals and renames waited for another program to let go
// of a file; always 0 where a hold keeps no name (POSIX).
unsigned WaitsForOtherProgramsSoFar();

// Ends this process at once as signal would (on Windows: TerminateProcess,
// exit status 128 + signal, which nothing can defer).
void KillThisProcess(int signal);

// Runs program with args in dir, standard input empty, standard output and
// error into the files out and err. The exit status, -1 when it did not exit.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& out, const std::string& err);

// Splits shell words: blanks separate, single quotes keep everything inside.
std::vector<std::string> ShellWords(const std::string& text);
