#pragma once

#include <optional>
#include <string>

// The home folder that "~" stands for at the start of a path, as the bytes the file system
// takes: $HOME on Linux; nothing where that rule does not hold (Windows, or no HOME set).
std::optional<std::string> HomeFolder();

// path with a leading "~" or "~/" taken as home; any other path ("~user/x", "a~/x") as it is,
// and every path when there is no home.
std::string WithHomeFolder(const std::string& path, const std::optional<std::string>& home);
