#pragma once

#include <string>

// The three ways the benchmark restructures or copies a pair, each timed.

struct Timing {
  double Seconds = 0;
  long RssAnonPeakKb = -1;  // CLI only
  int Samples = 0;
};

// Runs the CLI at cli as a child on the pair and samples its RssAnon.
Timing RunCli(const std::string& cli, const std::string& data, const std::string& index);
// The restructure as literally described, one system call per entry.
Timing RunBaseline(const std::string& data, const std::string& index);
// The same input bytes copied to new files.
Timing RunCopy(const std::string& data, const std::string& index);
