// tarnwick-cli: the restructure run from a terminal, for scripts, tests and
// machines without a desktop.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/CheckReport.h"
#include "cli/ConsoleObserver.h"
#include "platform/ErrorText.h"
#include "platform/Exception.h"
#include "statics/InterruptedFix.h"
#include "statics/PairCheck.h"
#include "statics/Restructure.h"

namespace {

// Exit statuses.
constexpr int kExitReady = 0;
constexpr int kExitMissing = 1;
constexpr int kExitFailed = 2;
constexpr int kExitWouldRewrite = 3;
constexpr int kExitInterrupted = 4;

const char kUsage[] =
    "Usage: tarnwick-cli DATA INDEX\n"
    "       tarnwick-cli --check [--json] DATA INDEX\n"
    "       tarnwick-cli --help | --version\n"
    "\n"
    "Rewrites a statics pair into its normal form and puts the new pair in place\n"
    "of the old one: DATA is the data file (Statics0.mul), INDEX its index file\n"
    "(Staidx0.mul). The new copies are first written beside the inputs, under the\n"
    "same names ending in \"org\".\n"
    "\n"
    "Exit status: 0 when the pair was restructured (\"Ready\"), 1 when an input\n"
    "does not exist, 2 when the run failed; the message says what was kept.\n"
    "\n"
    "--check reads the pair, changes nothing, and reports what a restructure\n"
    "would do with it (--json: as one JSON object). Exit status: 0 when the pair\n"
    "is already in normal form, 3 when a restructure would rewrite it, 2 when\n"
    "it would refuse it or the pair cannot be read, 1 when an input does not exist,\n"
    "4 when an interrupted restructure left the pair half replaced (the next one\n"
    "finishes it).\n";

const char kInterruptedText[] =
    "an interrupted Fix left this pair half replaced; a Fix would finish it";

int ShowError(const std::string& message) {
  std::fprintf(stderr, "%s\n", MessageForDisplay(message).c_str());
  return kExitFailed;
}

// Keeps the last status text, for the JSON form of a missing input.
class LastStatus final : public RestructureObserver {
 public:
  void ShowStatus(const std::string& text) override { Text = text; }
  void StartProgress(uint32_t) override {}
  void StepProgress() override {}
  std::string Text;
};

// The check: the same missing-file lines as a run, then the report. With
// --json, standard output always holds one object, a pair that could not be
// checked included.
int Check(const StaticsPaths& paths, bool json) {
  const auto unreadable = [&](const Exception& e) {
    if (json) PrintCheckProblemJson(stdout, paths, "unreadable", e.Message());
    return ShowError(e.Message());
  };
  // A half-replaced pair comes first: its inputs do not form a pair.
  InterruptedFix interrupted;
  try {
    interrupted = FindInterruptedFix(paths, Env::Default());
  } catch (const Exception& e) {
    return unreadable(e);
  }
  if (interrupted.Found == InterruptedFix::State::kHalfReplaced) {
    if (json) {
      PrintCheckProblemJson(stdout, paths, "interrupted", interrupted.Description);
    } else {
      std::printf("Verdict: %s: %s\n", kInterruptedText, interrupted.Description.c_str());
    }
    return kExitInterrupted;
  }
  if (json) {
    LastStatus status;
    if (ReportMissingInputs(paths, status, Env::Default())) {
      PrintCheckProblemJson(stdout, paths, "missing", status.Text);
      return kExitMissing;
    }
  } else {
    ConsoleObserver observer(stdout, stderr, false);
    if (ReportMissingInputs(paths, observer, Env::Default())) return kExitMissing;
  }
  PairCheck check;
  try {
    check = CheckPair(paths, Env::Default());
  } catch (const Exception& e) {
    return unreadable(e);
  }
  (json ? PrintCheckJson : PrintCheckText)(stdout, paths, check);
  switch (check.Outcome) {
    case PairCheck::Verdict::Normal:
      return kExitReady;
    case PairCheck::Verdict::Rewrite:
      return kExitWouldRewrite;
    case PairCheck::Verdict::Refuse:
      break;
  }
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
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    const bool json = argc >= 3 && std::strcmp(argv[2], "--json") == 0;
    if (argc != (json ? 5 : 4)) {
      std::fputs(kUsage, stderr);
      return kExitFailed;
    }
    return Check(StaticsPaths{argv[argc - 2], argv[argc - 1]}, json);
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
