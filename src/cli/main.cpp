// tarnwick-cli: the restructure run from a terminal, for scripts, tests and
// machines without a desktop.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/ConsoleObserver.h"
#include "platform/ErrorText.h"
#include "platform/Exception.h"
#include "statics/Restructure.h"

namespace {

// Exit statuses.
constexpr int kExitReady = 0;
constexpr int kExitMissing = 1;
constexpr int kExitFailed = 2;

const char kUsage[] =
    "Usage: tarnwick-cli DATA INDEX\n"
    "       tarnwick-cli --help | --version\n"
    "\n"
    "Rewrites a statics pair into its normal form and puts the new pair in place\n"
    "of the old one: DATA is the data file (Statics0.mul), INDEX its index file\n"
    "(Staidx0.mul). The new copies are first written beside the inputs, under the\n"
    "same names ending in \"org\".\n"
    "\n"
    "Exit status: 0 when the pair was restructured (\"Ready\"), 1 when an input\n"
    "does not exist, 2 when the run failed; the inputs are then unchanged.\n";

int ShowError(const std::string& message) {
  std::fprintf(stderr, "%s\n", MessageForDisplay(message).c_str());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tarnwick-cli %s\n", TARNWICK_VERSION);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return kExitFailed;
  }

  ConsoleObserver observer(stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  try {
    Restructure(StaticsPaths{argv[1], argv[2]}, observer);
  } catch (const Exception& e) {
    return ShowError(e.Message());
  }
  return observer.Ready() ? kExitReady : kExitMissing;
}
