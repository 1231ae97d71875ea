#pragma once

#include <string>

// The two files of a run, each the text exactly as typed.
struct StaticsPaths {
  std::string DataPath;   // "Statics0.mul"
  std::string IndexPath;  // "Staidx0.mul"
};
