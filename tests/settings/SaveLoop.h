#pragma once

#include <chrono>
#include <string>

#include "Exception.h"
#include "IniFile.h"

// The save loop that two processes run at once on one settings file.

// How long a save waits for a lock another program holds. A lock that cannot be had for any
// other cause fails the save at once: well within this, however loaded the machine, where a
// wait for it would take all of it.
constexpr std::chrono::milliseconds kLockWait{1000};

constexpr int kSaves = 200;

// What one writer saw: saves reported as done whose value was then missing or later lost,
// saves reported as failed whose value landed anyway, failed saves (a wait for the other's
// write that ran out, on a disk slowed down by other work), and the last save that landed.
struct Tally {
  int Lost = 0;
  int LandedButFailed = 0;
  int Failed = 0;
  int LastLanded = 0;
};

// Saves key = key + n for n = 1 ... kSaves. Only this writer writes key, so its value must be
// the last one that landed, before and after each save.
inline Tally SaveInALoop(const std::string& file, const std::string& key) {
  Tally tally;
  IniFile ini(file);
  std::string landed;
  for (int n = 1; n <= kSaves; ++n) {
    if (ini.ReadString("Custom", key, "") != landed) ++tally.Lost;
    const std::string value = key + std::to_string(n);
    bool done = true;
    try {
      ini.WriteString("Custom", key, value);
    } catch (const Exception&) {
      done = false;
      ++tally.Failed;
    }
    const std::string now = ini.ReadString("Custom", key, "");
    if (done && now != value) ++tally.Lost;
    if (!done && now == value) ++tally.LandedButFailed;
    if (done) {
      landed = value;
      tally.LastLanded = n;
    }
  }
  return tally;
}
