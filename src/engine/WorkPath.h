#pragma once

#include <string>

#include "Env.h"
#include "StaticsPaths.h"

// Whether path is long enough to have a work path: three characters or more.
// A pair whose inputs are not both has no work names, and so no file of a run
// under them; a run refuses it (PathTooShortError).
bool HasWorkPath(const std::string& path);
bool HasWorkPaths(const StaticsPaths& inputs);

// The path a run writes its new copy of an input to: the input path with its
// last three characters replaced by "o", "r", "g" (Statics0.mul -> Statics0.org).
// No extension or directory is parsed. Throws PathTooShortError for a path of fewer
// than three characters.
std::string MakeWorkPath(const std::string& path);

// The name a replacement passes an input through where the file system cannot
// swap two names in one step: the work path followed by ".swap". A file under
// it is always part of a replacement that was interrupted.
std::string MakeSwapPath(const std::string& workPath);

// The name the recovery of an interrupted replacement writes a copy under
// before it gives the copy an input's name: the work path followed by
// ".tarnwick-copy", a name no user chooses. While the record of the pair
// exists, whatever lies under it is the recovery's own.
std::string MakeCopyPath(const std::string& workPath);

// The pair as the file system spells it (see Env::StoredSpelling), so that
// every name a run touches, and so every lock, has one spelling on a drive
// that folds letter case, whatever case was typed; the work and swap names
// follow from it. An input that is a symbolic link is its final target
// (Env::FinalPath): the pair is restructured where it lies, beside it.
StaticsPaths StoredPaths(const StaticsPaths& paths, Env& env);
