#pragma once

#include <string>

// A data file and its index, one path each: the inputs as typed, or the
// work or swap names a run derives from them.
struct StaticsPaths {
  std::string DataPath;   // "Statics0.mul"
  std::string IndexPath;  // "Staidx0.mul"
};
