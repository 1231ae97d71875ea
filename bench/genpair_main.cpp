// tarnwick-genpair: writes one generated statics pair, for trying the program
// or the benchmark by hand.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "PairGenerator.h"

namespace {

// Takes leading option pairs, then exactly three positional arguments, and passes them to
// GeneratePair, whose counts are printed to stdout. Bad usage exits with 2 and an exception with
// 1, each with its text on stderr.
const char kUsage[] =
    "Usage: tarnwick-genpair [--seed N] [--in-use PERCENT] KIND DATA INDEX\n"
    "  KIND  edited | shuffled | large (a sparse data file of about 2.2 GB)\n";

}  // namespace

int main(int argc, char** argv) {
  PairOptions options;
  int at = 1;
  // Options go in twos, and at + 1 < argc ensures the value exists. For "--seed 7 large d i", argc
  // is 6 and at ends at 3, leaving three arguments.
  for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0; at += 2) {
    if (std::strcmp(argv[at], "--seed") == 0) {
      options.Seed = std::strtoull(argv[at + 1], nullptr, 10);
    } else if (std::strcmp(argv[at], "--in-use") == 0) {
      options.InUsePercent = static_cast<unsigned>(std::strtoul(argv[at + 1], nullptr, 10));
    } else {
      break;
    }
  }
  PairKind kind;
  // The count comes first, so argv[at] is parsed only when all three arguments are there.
  if (argc - at != 3 || !ParsePairKind(argv[at], kind) || options.InUsePercent > 100) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const PairStats s = GeneratePair(kind, argv[at + 1], argv[at + 2], options);
    std::printf(
        "%s pair: %u entries in use (%u duplicates, %u overlaps, %u rewritten), "
        "%llu bytes in blocks, data file %llu bytes\n",
        PairKindName(kind), s.InUse, s.Duplicates, s.Overlaps, s.Rewritten,
        static_cast<unsigned long long>(s.BlockBytes),
        static_cast<unsigned long long>(s.DataFileSize));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnwick-genpair: %s\n", e.what());
    return 1;
  }
  return 0;
}
