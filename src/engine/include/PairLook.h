#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PairCheck.h"
#include "RestructureObserver.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

class Env;

// What --check finds, met in the order a run meets it (see Restructure): a
// pair that a stopped run left half replaced, which a run finishes before
// anything else; then a missing input; then the pair itself.
struct PairLook {
  enum class Found {
    kHalfReplaced,  // Description says where each file of both pairs lies
    kMissingInput,  // shown through the observer, as a run shows it
    kChecked,       // Check holds the report and its verdict
  };
  Found What = Found::kChecked;
  std::string Description;
  // For kHalfReplaced: what a Fix does to finish it, in its order (the plan it follows).
  std::vector<std::string> Steps;
  // The report; for kHalfReplaced only its RemovedFirst, every file finishing removes.
  PairCheck Check;
};

// Looks at the pair named by paths the way a run would start on it, and
// changes nothing. A missing input is reported through observer.ShowStatus
// with the run's texts. Throws what FindInterruptedFix and CheckPair throw
// when a file cannot be opened or read.
PairLook LookAtPair(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                    uint32_t entryCount = kEntryCount);
