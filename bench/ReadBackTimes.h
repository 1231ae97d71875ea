#pragma once

#include <string>
#include <vector>

#include "TimedRuns.h"

// How long a run takes to read its two work files back and hash them, as it
// does after their final syncs to learn what they hold: timed in this process,
// on files written as a run writes them, in milliseconds for both files.
struct ReadBackTimes {
  std::string Method;
  std::vector<double> Ms;
};

// Each method once a round, rounds times, in turn, each on the finished pair
// written afresh under dir (so that its pages are as a run leaves them:
// cached, just synced). Throws std::runtime_error when a method's hash is not
// the hash of what was written.
std::vector<ReadBackTimes> TimeReadBack(const FinishedPair& finished, const std::string& dir,
                                        int rounds);
