// tarnwick-cli: the restructure run from a terminal, for scripts, tests and
// machines without a desktop.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "Console.h"
#include "ConsoleObserver.h"
#include "Env.h"
#include "ErrorText.h"
#include "Exception.h"
#include "ExitStatus.h"
#include "PairLook.h"
#include "Restructure.h"
#include "SignalDeferral.h"
#include "SwappedPaths.h"

namespace {

const char kUsage[] =
    "Usage: tarnwick-cli [--entries N] [--trash] [--] DATA INDEX\n"
    "       tarnwick-cli --check [--json] [--entries N] [--] DATA INDEX\n"
    "       tarnwick-cli --help | --version\n"
    "\n"
    "Rewrites a statics pair into its normal form and puts the new pair in place\n"
    "of the old one: DATA is the data file (Statics0.mul), INDEX its index file\n"
    "(Staidx0.mul). The new copies are first written beside the inputs, under the\n"
    "same names ending in \"org\".\n"
    "\n"
    "--entries N handles a pair whose index holds N entries (1 to 1048576)\n"
    "instead of 393216. An index of another length is refused before anything is\n"
    "written, naming the count it holds.\n"
    "\n"
    "--trash moves the old pair to the trash of its drive (the desktop's trash on\n"
    "Linux, the Recycle Bin on Windows) instead of removing it, so that it can be\n"
    "restored; where the drive has none, it is removed and the run says so.\n"
    "\n"
    "\"--\" ends the options: a path after it may start with \"-\". An option given\n"
    "twice is refused.\n"
    "\n"
    "--check reads the pair, changes nothing, and reports what a restructure\n"
    "would do with it (--json: as one JSON object).\n";

// The exit statuses of one command, from the table, as --help lists them.
std::string ExitStatusHelp(const char* ExitStatusMeaning::*meaning) {
  std::string text;
  for (const ExitStatusMeaning& row : kExitStatuses) {
    if (row.*meaning != nullptr) {
      text += "  " + std::to_string(row.Status) + "  " + row.*meaning + "\n";
    }
  }
  return text;
}

// The line a refusal gains when the two paths look given the wrong way round.
const char kSwappedPathsHint[] = "tarnwick-cli takes the data file first, then the index.";

const char kInterruptedText[] =
    "an interrupted Fix left this pair half replaced; a Fix would finish it";

// What a run that was asked to stop did: stopped before it changed anything, or, asked
// while it put the new pair in place, completed that first.
const char kStoppedUnchanged[] = "Stopped: nothing was changed.";
const char kStoppedOnceReplaced[] = "Stopped once the replacement was completed.";
// Said as the request comes: the run may still need a moment to stop safely.
const char kStopping[] = "Stopping...";
const char kStillStopping[] = "Still stopping: the run ends as soon as the pair is safe.";

int ShowError(const std::string& message) {
  ConsolePrintf(stderr, "%s\n", MessageForDisplay(message).c_str());
  return kExitFailed;
}

// A failed run or check: the message, and a hint when the paths look given the wrong way round.
int ShowRefusal(const StaticsPaths& paths, const std::string& message) {
  ShowError(message);
  if (LooksSwapped(paths, Env::Default())) std::fprintf(stderr, "%s\n", kSwappedPathsHint);
  return kExitFailed;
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
  return ShowError(WithCause("Cannot write to standard output", StreamWriteCause(error)));
}

// Keeps the last status text, for the JSON form of a missing input.
class LastStatus final : public RestructureObserver {
 public:
  void ShowStatus(const std::string& text) override { Text = text; }
  void StartProgress(uint32_t) override {}
  void StepProgress() override {}
  std::string Text;
};

// The check: what a run would meet first, in its order, then the report. With --json, standard
// output always holds one object, a pair that could not be checked included.
int Check(const StaticsPaths& paths, bool json, uint32_t entryCount) {
  LastStatus lastStatus;
  ConsoleObserver lines(stdout, stderr, false);
  PairLook look;
  try {
    look = LookAtPair(paths, json ? static_cast<RestructureObserver&>(lastStatus) : lines,
                      Env::Default(), entryCount);
  } catch (const Exception& e) {
    if (json) PrintCheckProblemJson(stdout, paths, "unreadable", e.Message());
    return ShowRefusal(paths, e.Message());
  }
  switch (look.What) {
    case PairLook::Found::kHalfReplaced:
      if (json) {
        PrintCheckProblemJson(stdout, paths, "interrupted", look.Description);
      } else {
        ConsolePrintf(stdout, "Verdict: %s: %s\n", kInterruptedText, look.Description.c_str());
        ConsolePrintf(stdout, "What a Fix does first, in this order:\n");
        for (const std::string& step : look.Steps) ConsolePrintf(stdout, "  %s\n", step.c_str());
        ConsolePrintf(stdout, "Removed when a Fix finishes it:\n");
        for (const std::string& file : look.Check.RemovedFirst) {
          ConsolePrintf(stdout, "  %s\n", file.c_str());
        }
      }
      return kExitInterrupted;
    case PairLook::Found::kMissingInput:
      if (json) PrintCheckProblemJson(stdout, paths, "missing", lastStatus.Text);
      return kExitMissing;
    case PairLook::Found::kChecked:
      break;
  }
  const PairCheck& check = look.Check;
  (json ? PrintCheckJson : PrintCheckText)(stdout, paths, check);
  // Below the verdict it explains; the JSON report stays the run's message word for word.
  if (!json && check.Outcome == PairCheck::Verdict::kRefuse &&
      LooksSwapped(paths, Env::Default())) {
    std::printf("%s\n", kSwappedPathsHint);
  }
  switch (check.Outcome) {
    case PairCheck::Verdict::kNormal:
      return kExitReady;
    case PairCheck::Verdict::kRewrite:
      return kExitWouldRewrite;
    case PairCheck::Verdict::kRefuse:
      break;
  }
  return kExitFailed;
}

}  // namespace

// A command line the program does not take: what is wrong, in one line, and where to read more.
int UsageError(const std::string& what) {
  ConsolePrintf(stderr, "tarnwick-cli: %s\nTry 'tarnwick-cli --help' for more information.\n",
                what.c_str());
  return kExitUsage;
}

// The value of --entries: a whole number from 1 to kMaxEntryCount, digits only.
std::optional<uint32_t> EntryCountOf(const std::string& text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n < 1 || n > kMaxEntryCount) return std::nullopt;
  return n;
}

int Run(const std::vector<std::string>& args);

int main(int argc, char** argv) {
  UsePlatformLineEnds();
  ReportClosedPipesAsErrors();
  const int status = Run(ProgramArguments(argc, argv));
  return CheckedOutput(status);
}

// The line after "Ready": what the run gave back, in bytes of both files. A pair whose blocks
// are named twice grows, since each entry gets a copy of its own.
void ShowReclaimed(const RunResult& result) {
  const std::string sizes = "(the pair took " + std::to_string(result.SizeBefore) +
                            " bytes, now " + std::to_string(result.SizeAfter) + ")";
  if (result.SizeAfter > result.SizeBefore) {
    ConsolePrintf(stdout, "Reclaimed no bytes: the pair grew by %s %s\n",
                  std::to_string(result.SizeAfter - result.SizeBefore).c_str(), sizes.c_str());
    return;
  }
  const bool trashed = !result.DataTrashed.empty() || !result.IndexTrashed.empty();
  ConsolePrintf(stdout, "Reclaimed %s bytes%s %s\n",
                std::to_string(result.SizeBefore - result.SizeAfter).c_str(),
                trashed ? " once the trash is emptied" : "", sizes.c_str());
}

int Run(const std::vector<std::string>& args) {
  bool help = false, version = false, check = false, json = false, entriesGiven = false,
       trash = false;
  uint32_t entryCount = kEntryCount;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  // A second value would silently replace the first: a script that means one of them says which.
  const auto once = [](bool& given) {
    const bool first = !given;
    given = true;
    return first;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option in the place of a path is a mistake, not a file to look for; after "--" every
    // argument is a path. A lone "-" is a path too.
    // "/?" alone asks for the help, as Windows programs take it.
    if (!optionsEnded && arg == "/?" && args.size() == 2) {
      help = true;
    } else if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      paths.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      if (!once(help)) return UsageError(arg + " given twice");
    } else if (arg == "--version") {
      if (!once(version)) return UsageError(arg + " given twice");
    } else if (arg == "--check") {
      if (!once(check)) return UsageError(arg + " given twice");
    } else if (arg == "--json") {
      if (!once(json)) return UsageError(arg + " given twice");
    } else if (arg == "--trash") {
      if (!once(trash)) return UsageError(arg + " given twice");
    } else if (arg == "--entries") {
      if (!once(entriesGiven)) return UsageError(arg + " given twice");
      const std::optional<uint32_t> n =
          i + 1 < args.size() ? EntryCountOf(args[i + 1]) : std::nullopt;
      if (!n) {
        return UsageError("--entries takes a number from 1 to " + std::to_string(kMaxEntryCount) +
                          (i + 1 < args.size() ? ", not " + args[i + 1] : ""));
      }
      entryCount = *n;
      ++i;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (help) {
    ConsolePrintf(stdout, "%s\nExit status of a restructure:\n%s\nExit status of --check:\n%s",
                  kUsage, ExitStatusHelp(&ExitStatusMeaning::Restructure).c_str(),
                  ExitStatusHelp(&ExitStatusMeaning::Check).c_str());
    return kExitReady;
  }
  if (version) {
    ConsolePrintf(stdout, "tarnwick-cli %s\n", TARNWICK_VERSION);
    return kExitReady;
  }
  if (json && !check) return UsageError("--json goes with --check");
  if (trash && check) return UsageError("--trash goes with a restructure, not --check");
  if (paths.size() != 2) {
    return UsageError(std::string(check ? "--check takes [--json] DATA INDEX"
                                        : "a restructure takes DATA INDEX") +
                      ", " + std::to_string(paths.size()) +
                      (paths.size() == 1 ? " path" : " paths") + " given");
  }
  const StaticsPaths pair{ArgumentPath(paths[0]), ArgumentPath(paths[1])};
  if (check) return Check(pair, json, entryCount);

  ConsoleObserver observer(stdout, stderr, IsTerminal(stderr));
  // Ctrl+C, SIGTERM or SIGHUP stop the run where it can stop safely, said at once; the
  // program then ends as the signal would have ended it, once a failure's
  // message (which may say where the files lie) has been shown.
  const SignalDeferral deferral(StopNotice{kStopping, kStillStopping, observer.OpenLine()});
  RunOptions options;
  options.EntryCount = entryCount;
  options.Trash = trash;
  RunResult result;
  try {
    result = Restructure(pair, observer, options, deferral.Token());
    // A stopped run leaves no bar behind on the terminal when the program then ends, and says
    // what became of the pair.
    observer.EraseProgress();
    if (deferral.Token().Requested()) {
      ConsolePrintf(stderr, "%s\n",
                    result.Outcome == RunOutcome::kReplaced ? kStoppedOnceReplaced
                                                            : kStoppedUnchanged);
    }
  } catch (const Exception& e) {
    observer.EraseProgress();
    CheckedOutput(kExitFailed, observer.StatusWriteError());
    return ShowRefusal(pair, e.Message());
  }
  switch (result.Outcome) {
    case RunOutcome::kReplaced:
    case RunOutcome::kAlreadyNormal:
      ShowReclaimed(result);
      return CheckedOutput(kExitReady, observer.StatusWriteError());
    case RunOutcome::kInputMissing:
      return CheckedOutput(kExitMissing, observer.StatusWriteError());
    case RunOutcome::kStopped:
      break;
  }
  // The deferral ends the program by its signal; this status is for a stop that came otherwise.
  return CheckedOutput(kExitFailed, observer.StatusWriteError());
}
