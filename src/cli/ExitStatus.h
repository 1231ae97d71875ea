#pragma once

#include <cstddef>

// The exit statuses of tarnwick-cli, and what each means for a restructure and for --check. This
// table is the one place they are written: the code returns these names, --help prints the
// table, and a test holds the manual page and the README to it.

enum ExitStatus : int {
  kExitReady = 0,
  kExitMissing = 1,
  kExitFailed = 2,
  kExitWouldRewrite = 3,
  kExitInterrupted = 4,
  // Not returned: what a shell shows for a run that Ctrl+C ended, by its signal (128 + SIGINT).
  kExitStoppedByCtrlC = 130,
};

// A command line the program does not take.
inline constexpr ExitStatus kExitUsage = kExitFailed;

// One meaning of a status. A status may have several meanings; nullptr where it has none for
// that command.
struct ExitStatusMeaning {
  ExitStatus Status;
  const char* Restructure;
  const char* Check;
};

// In the order --help, the manual page and the README list them. Each text fits one line of
// --help.
inline constexpr ExitStatusMeaning kExitStatuses[] = {
    {kExitReady, "the pair is now in normal form (\"Ready\")",
     "the pair is already in normal form"},
    {kExitMissing, "an input does not exist", "an input does not exist"},
    {kExitFailed, "the run failed; its message says what was kept",
     "a restructure would refuse the pair, or the pair cannot be read"},
    {kExitUsage, "the command line is wrong, or standard output could not be written",
     "the command line is wrong, or standard output could not be written"},
    {kExitWouldRewrite, nullptr, "a restructure would rewrite the pair"},
    {kExitInterrupted, nullptr, "a stopped restructure left the pair half replaced"},
    {kExitStoppedByCtrlC, "stopped by Ctrl+C, saying what was kept (Windows: 0xC000013A)", nullptr},
};
