#pragma once

#include "Env.h"
#include "StaticsPaths.h"

// The line a refusal gains when the two paths look given the wrong way round.
inline constexpr char kSwappedPathsHint[] =
    "tarnwick-cli takes the data file first, then the index.";

// True when the pair looks given the wrong way round: the data argument has the size of an
// index in normal form, or the index argument is not a whole number of entries while the data
// argument is; never when both name one file. Only a hint for a refused pair: a data file may
// have any size.
bool LooksSwapped(const StaticsPaths& paths, Env& env);
