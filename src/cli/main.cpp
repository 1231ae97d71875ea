// tarnwick-cli: the restructure run from a terminal, for scripts, tests and
// machines without a desktop.

#include <cstddef>
#include <cstdio>
#include <optional>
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

// The most entries --entries takes: the index is read whole, and 12 MiB of
// entries keep a run within its memory target.
constexpr uint32_t kMaxEntryCount = 1048576;

// Exit statuses.
constexpr int kExitReady = 0;
constexpr int kExitMissing = 1;
constexpr int kExitFailed = 2;
constexpr int kExitWouldRewrite = 3;
constexpr int kExitInterrupted = 4;

const char kUsage[] =
    "Usage: tarnwick-cli [--entries N] DATA INDEX\n"
    "       tarnwick-cli --check [--json] [--entries N] DATA INDEX\n"
    "       tarnwick-cli --help | --version\n"
    "\n"
    "Rewrites a statics pair into its normal form and puts the new pair in place\n"
    "of the old one: DATA is the data file (Statics0.mul), INDEX its index file\n"
    "(Staidx0.mul). The new copies are first written beside the inputs, under the\n"
    "same names ending in \"org\".\n"
    "\n"
    "--entries N handles a pair whose index holds N entries (1 to 1048576)\n"
    "instead of 393216. Entries past the count are dropped when all are empty; an\n"
    "index with an entry in use past the count is refused, as it would lose the\n"
    "blocks it names.\n"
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
int Check(const StaticsPaths& paths, bool json, uint32_t entryCount) {
  const auto unreadable = [&](const Exception& e) {
    if (json) PrintCheckProblemJson(stdout, paths, "unreadable", e.Message());
    return ShowError(e.Message());
  };
  // A half-replaced pair comes first: its inputs do not form a pair.
  InterruptedFix interrupted;
  try {
    interrupted = FindInterruptedFix(paths, Env::Default(), entryCount);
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
    check = CheckPair(paths, Env::Default(), entryCount, interrupted.OldPair);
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
  std::fprintf(stderr, "tarnwick-cli: %s\n\n%s", what.c_str(), kUsage);
  return kExitFailed;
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

int main(int argc, char** argv) {
  UseBinaryStandardStreams();
  std::vector<std::string> args = ProgramArguments(argc, argv);
  // --entries N comes before the paths, after --check [--json].
  uint32_t entryCount = kEntryCount;
  for (size_t at = 1; at < args.size() && args[at].rfind("--", 0) == 0; ++at) {
    if (args[at] != "--entries") continue;
    if (at + 1 >= args.size()) return UsageError("--entries takes a number");
    const std::optional<uint32_t> n = EntryCountOf(args[at + 1]);
    if (!n) {
      return UsageError("--entries takes a number from 1 to " + std::to_string(kMaxEntryCount) +
                        ", not " + args[at + 1]);
    }
    entryCount = *n;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
               args.begin() + static_cast<std::ptrdiff_t>(at) + 2);
    break;
  }
  const size_t count = args.size();
  if (count == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (count == 2 && args[1] == "--version") {
    std::printf("tarnwick-cli %s\n", TARNWICK_VERSION);
    return 0;
  }
  if (count >= 2 && args[1] == "--check") {
    const bool json = count >= 3 && args[2] == "--json";
    if (count != (json ? 5u : 4u)) return UsageError("--check takes [--json] DATA INDEX");
    return Check(StaticsPaths{args[count - 2], args[count - 1]}, json, entryCount);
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
    Restructure(StaticsPaths{args[1], args[2]}, observer, Env::Default(), entryCount,
                deferral.Token());
  } catch (const Exception& e) {
    return ShowError(e.Message());
  }
  return observer.Ready() ? kExitReady : kExitMissing;
}
