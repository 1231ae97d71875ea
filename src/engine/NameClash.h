#pragma once

#include <optional>
#include <string>

#include "Env.h"
#include "StaticsPaths.h"

// Whether two paths name one file: the same text; or, within one directory
// (however spelled), names that differ only in letter case, as a drive folds
// it (EqualFoldingCase: a file system that folds case takes them as one, and
// its locks may not tell); or,
// where both exist, one device and file number (hard links).
bool NamesOneFile(const std::string& a, const std::string& b, Env& env);

// The first name a run would write that reaches a file it reads or another
// name it writes: the work data path naming an input, then the work index path
// naming an input or the work data path, then a swap path naming any of these.
// Nothing when none clash. A run refuses such a name with "Cannot create file
// %s" before it creates or removes anything.
std::optional<std::string> WorkNameClash(const StaticsPaths& inputs, const StaticsPaths& work,
                                         Env& env);
