#include "HomeFolder.h"

// "~" names no folder on Windows: a path starting with it is taken as typed.
std::optional<std::string> HomeFolder() { return std::nullopt; }
