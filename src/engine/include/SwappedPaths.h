#pragma once

#include "StaticsPaths.h"

class Env;

// True when the pair looks given the wrong way round: the data path names a file of the size
// of an index in normal form, or the index path names no whole number of entries while the
// data path does; never when both name one file. Only a hint for a refused pair: a data file
// may have any size. The programs add it to a refusal in their own words.
bool LooksSwapped(const StaticsPaths& paths, Env& env);
// The same on the real file system.
bool LooksSwapped(const StaticsPaths& paths);
