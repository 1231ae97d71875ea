#pragma once

#include <string>

// The path a run writes its new copy of an input to: the input path with its
// last three characters replaced by "o", "r", "g" (Statics0.mul -> Statics0.org).
// No extension or directory is parsed. Throws ERangeError for a path of fewer
// than three characters.
std::string MakeWorkPath(const std::string& path);
