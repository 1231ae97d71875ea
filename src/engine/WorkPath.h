#pragma once

#include <string>

// The path a run writes its new copy of an input to: the input path with its
// last three characters replaced by "o", "r", "g" (Statics0.mul -> Statics0.org).
// No extension or directory is parsed. Throws ERangeError for a path of fewer
// than three characters.
std::string MakeWorkPath(const std::string& path);

// The name a replacement passes an input through where the file system cannot
// swap two names in one step: the work path followed by ".swap". A file under
// it is always part of a replacement that was interrupted.
std::string MakeSwapPath(const std::string& workPath);
