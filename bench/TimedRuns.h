#pragma once

#include <string>

#include <cstdint>
#include <vector>

// The ways the benchmark restructures, copies or writes a pair, each timed.

struct Timing {
  double Seconds = 0;
  long RssAnonPeakKb = -1;  // CLI only
  int Samples = 0;
};

// Runs the CLI at cli as a child on the pair, with options before the paths, and samples its
// RssAnon.
Timing RunCli(const std::string& cli, const std::string& data, const std::string& index,
              const std::vector<std::string>& options = {});
// The restructure as literally described, one system call per entry.
Timing RunBaseline(const std::string& data, const std::string& index);
// The same input bytes copied to new files.
Timing RunCopy(const std::string& data, const std::string& index);

// A pair's finished bytes, computed before any timing.
struct FinishedPair {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Index;
};
// The normal form of the pair, computed in memory.
FinishedPair FinishPair(const std::string& data, const std::string& index);
// The floor of any restructure: the finished bytes written to new files,
// flushed, renamed over the inputs, the directory synced.
Timing RunWrite(const FinishedPair& finished, const std::string& data, const std::string& index);
