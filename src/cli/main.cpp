// tarnwick-cli: the restructure run from a terminal, for scripts, tests and
// machines without a desktop.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "Console.h"
#include "ConsoleObserver.h"
#include "ErrorText.h"
#include "Exception.h"
#include "InterruptedFix.h"
#include "PairCheck.h"
#include "Restructure.h"
#include "SignalDeferral.h"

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
    "does not exist, 2 when the run failed (the message says what was kept) or\n"
    "the command line is wrong. A path that starts with \"-\" is given as ./-name.\n"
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
  ConsolePrintf(stderr, "%s\n", MessageForDisplay(message).c_str());
  return kExitFailed;
}

// The cause of a failed write to standard output, in the file layer's words.
std::string OutputCause(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kCauseNoSpace;
    case EIO:
      return "The device reported an input/output error";
    default:
      return "";
  }
}

bool outputFailureShown = false;

// The report and the status lines are what the program gives back: when any
// of them could not be written, status gives way to a failure said on
// standard error, once. Called after the run's own work is done or undone;
// earlierError is the error of a write that already failed, when known.
int CheckedOutput(int status, int earlierError = 0) {
  if (outputFailureShown) return kExitFailed;
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  outputFailureShown = true;
  const int error = earlierError != 0 ? earlierError : errno;
  return ShowError(WithCause("Cannot write to standard output", OutputCause(error)));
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
      ConsolePrintf(stdout, "Verdict: %s: %s\n", kInterruptedText, interrupted.Description.c_str());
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

// A command line the program does not take: what is wrong, then how to call it.
int UsageError(const std::string& what) {
  ConsolePrintf(stderr, "tarnwick-cli: %s\n\n%s", what.c_str(), kUsage);
  return kExitFailed;
}

int Run(const std::vector<std::string>& args);

int main(int argc, char** argv) {
  UseBinaryStandardStreams();
  ReportClosedPipesAsErrors();
  const int status = Run(ProgramArguments(argc, argv));
  return CheckedOutput(status);
}

int Run(const std::vector<std::string>& args) {
  const size_t count = args.size();
  if (count == 2 && (args[1] == "--help" || args[1] == "-h" || args[1] == "/?")) {
    ConsolePrintf(stdout, "%s", kUsage);
    return 0;
  }
  if (count == 2 && args[1] == "--version") {
    ConsolePrintf(stdout, "tarnwick-cli %s\n", TARNWICK_VERSION);
    return 0;
  }
  if (count >= 2 && args[1] == "--check") {
    const bool json = count >= 3 && args[2] == "--json";
    if (count != (json ? 5u : 4u)) return UsageError("--check takes [--json] DATA INDEX");
    return Check(StaticsPaths{args[count - 2], args[count - 1]}, json);
  }
  // An option in the place of a path is a mistake, not a file to look for.
  for (size_t i = 1; i < count; ++i) {
    if (args[i].size() > 1 && args[i][0] == '-') return UsageError("unknown option " + args[i]);
  }
  if (count != 3) return UsageError("a restructure takes DATA INDEX");

  ConsoleObserver observer(stdout, stderr, IsTerminal(stderr));
  try {
    // Ctrl+C, SIGTERM or SIGHUP stop the run where it can stop safely; the
    // program then ends as the signal would have ended it.
    const SignalDeferral deferral;
    Restructure(StaticsPaths{args[1], args[2]}, observer, deferral.Token());
  } catch (const Exception& e) {
    CheckedOutput(kExitFailed, observer.StatusWriteError());
    return ShowError(e.Message());
  }
  return CheckedOutput(observer.Ready() ? kExitReady : kExitMissing, observer.StatusWriteError());
}
