// tarnwick-bench: times tarnwick-cli against a literal restructure (one system
// call per entry and three per block), against a plain copy of the same bytes
// and against writing the finished pair from memory, interleaved, each run on
// a fresh copy of a pristine generated pair, and with --linked also on hard
// links of it, whose removal frees nothing: then the run's own fixed costs are
// not hidden behind the file system's freeing of the old blocks.
// It also samples the CLI's anonymous resident memory while it runs. With --trash it also
// times tarnwick-cli --trash, whose old pair goes to the trash (a data home of the bench's
// own, on the same drive) instead of being removed.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "PairGenerator.h"
#include "PhaseTimes.h"
#include "ReadBackTimes.h"
#include "StaticsIndexEntry.h"
#include "TimedRuns.h"

namespace {

namespace fs = std::filesystem;

const char kDataName[] = "statics0.mul";
const char kIndexName[] = "staidx0.mul";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Args {
  std::vector<std::string> Clis{TARNWICK_CLI_DEFAULT};
  std::string Dir;
  int Reps = 7;
  std::vector<PairKind> Pairs{PairKind::kEdited, PairKind::kShuffled};
  PairOptions Options;
  bool Baseline = true;
  bool Large = false;
  int LargeRuns = 3;
  int PhaseRuns = 3;
  bool Linked = false;
  bool Trash = false;
  int ReadBackRounds = 0;
};

// How a run's inputs are put in place from the pristine pair.
enum class Inputs {
  kCopies,  // fresh copies, synced: removing the old pair frees its blocks
  kLinked,  // hard links: removing the old pair frees nothing
};

const char* InputsName(Inputs inputs) { return inputs == Inputs::kCopies ? "copies" : "linked"; }

// Puts the pristine pair's files under data and index as inputs says. Hard
// links share the pristine files' cached pages, which a run may have dropped
// (the CLI lets the old data's go): they are read once more, untimed, so
// that every run starts from a cached pair.
void PlaceInputs(Inputs inputs, const fs::path& pristine, const std::string& data,
                 const std::string& index) {
  if (inputs == Inputs::kCopies) {
    CopyFile(pristine / kDataName, data, true);
    CopyFile(pristine / kIndexName, index, true);
    return;
  }
  fs::create_hard_link(pristine / kDataName, data);
  fs::create_hard_link(pristine / kIndexName, index);
  ReadWhole(data);
  ReadWhole(index);
}

const char kUsage[] =
    "Usage: tarnwick-bench [--cli PATH] [--candidate PATH]... [--no-baseline] [--dir DIR]\n"
    "                      [--reps N] [--pairs edited,shuffled] [--in-use PERCENT] [--seed N]\n"
    "                      [--large] [--large-runs N] [--phases N] [--linked] [--trash]\n"
    "                      [--read-back N]\n"
    "  --candidate    another build of tarnwick-cli, timed in the same rounds (A/B)\n"
    "  --no-baseline  skips the slow literal form (then the CLI's output is checked alone)\n"
    "  --large        also runs each CLI on a sparse pair of about 2.2 GB, for its time and\n"
    "                 memory\n"
    "  --large-runs N  runs of each CLI on the large pair, interleaved (default 3)\n"
    "  --phases N     traces N more runs of the CLI per pair with strace and shows where\n"
    "                 their time goes (default 3; 0 skips it)\n"
    "  --linked       also times every method on hard links of the pristine pair, whose\n"
    "                 removal frees nothing, beside fresh copies, and prints both\n"
    "  --trash        also times the first CLI with --trash (the old pair to the trash)\n"
    "  --read-back N  times only how long a run takes to read its two work files back and\n"
    "                 hash them after their final syncs, in this process, N rounds\n"
    "Pairs are generated under DIR (default $TMPDIR or /tmp) and removed afterwards.\n";

bool ParseArgs(int argc, char** argv, Args& args) {
  const char* tmp = std::getenv("TMPDIR");
  args.Dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--large") {
      args.Large = true;
    } else if (a == "--linked") {
      args.Linked = true;
    } else if (a == "--trash") {
      args.Trash = true;
    } else if (a == "--large-runs" && hasValue) {
      args.Large = true;
      args.LargeRuns = std::atoi(argv[++i]);
    } else if (a == "--no-baseline") {
      args.Baseline = false;
    } else if (a == "--cli" && hasValue) {
      args.Clis[0] = argv[++i];
    } else if (a == "--candidate" && hasValue) {
      args.Clis.push_back(argv[++i]);
    } else if (a == "--dir" && hasValue) {
      args.Dir = argv[++i];
    } else if (a == "--reps" && hasValue) {
      args.Reps = std::atoi(argv[++i]);
    } else if (a == "--read-back" && hasValue) {
      args.ReadBackRounds = std::atoi(argv[++i]);
      if (args.ReadBackRounds <= 0) return false;
    } else if (a == "--phases" && hasValue) {
      args.PhaseRuns = std::atoi(argv[++i]);
    } else if (a == "--in-use" && hasValue) {
      args.Options.InUsePercent = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--seed" && hasValue) {
      args.Options.Seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--pairs" && hasValue) {
      args.Pairs.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        PairKind kind;
        if (!ParsePairKind(list.substr(at, end - at), kind) || kind == PairKind::kLarge) {
          return false;
        }
        args.Pairs.push_back(kind);
        at = end + 1;
      }
    } else {
      return false;
    }
  }
  return args.Reps > 0 && args.LargeRuns > 0 && args.PhaseRuns >= 0 &&
         args.Options.InUsePercent <= 100;
}

void PrintPairStats(const char* name, const PairStats& s) {
  std::printf(
      "%-8s pair: %u in use (%u duplicates, %u overlaps, %u rewritten), blocks %.1f MB, "
      "data file %.1f MB\n",
      name, s.InUse, s.Duplicates, s.Overlaps, s.Rewritten, s.BlockBytes / 1e6,
      s.DataFileSize / 1e6);
}

// Each CLI on the large pair, args.LargeRuns times, interleaved; the pair is
// sparse, so generating it afresh for each run costs next to nothing.
void RunLarge(const Args& args, const fs::path& root) {
  const fs::path dir = root / "large";
  std::vector<std::vector<double>> ms(args.Clis.size());
  std::vector<long> peakKb(args.Clis.size(), -1);
  for (int run = 0; run < args.LargeRuns; ++run) {
    for (size_t k = 0; k < args.Clis.size(); ++k) {
      const size_t c = (k + static_cast<size_t>(run)) % args.Clis.size();
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string data = dir / kDataName, index = dir / kIndexName;
      const PairStats s = GeneratePair(PairKind::kLarge, data, index, args.Options);
      if (run == 0 && k == 0) PrintPairStats("large", s);
      const std::vector<uint8_t> before = ReadIndex(index);
      const Timing t = RunCli(args.Clis[c], data, index);
      if (fs::file_size(data) != s.BlockBytes || !IsNormalIndex(before, ReadIndex(index))) {
        Fail(args.Clis[c] + "'s output on the large pair is not the normal form");
      }
      ms[c].push_back(t.Seconds * 1e3);
      peakKb[c] = std::max(peakKb[c], t.RssAnonPeakKb);
    }
  }
  fs::remove_all(dir);
  for (size_t c = 0; c < args.Clis.size(); ++c) {
    std::printf(
        "large    %-13s median %.0f ms (min %.0f, max %.0f, %d runs), RssAnon peak %.1f MiB\n",
        c == 0 ? "tarnwick-cli" : ("candidate " + std::to_string(c)).c_str(), Median(ms[c]),
        *std::min_element(ms[c].begin(), ms[c].end()),
        *std::max_element(ms[c].begin(), ms[c].end()), args.LargeRuns, peakKb[c] / 1024.0);
  }
}

// The median phase times of traced CLI runs, each on inputs placed afresh.
void ReportPhases(const Args& args, const fs::path& root, const std::vector<Inputs>& modes) {
  if (!CanTrace()) {
    std::printf("\nphase times skipped: strace cannot be started\n");
    return;
  }
  std::printf("\nphases of %d traced runs of tarnwick-cli (median ms; tracing slows the run):\n",
              args.PhaseRuns);
  std::printf("%-9s %-7s %8s %8s %11s %11s %8s %8s\n", "pair", "inputs", "setup", "copy",
              "flush wait", "final sync", "replace", "total");
  const fs::path dir = root / "traced";
  for (PairKind kind : args.Pairs) {
    const fs::path pristine = root / (std::string("pristine-") + PairKindName(kind));
    for (Inputs inputs : modes) {
      std::vector<double> setup, copy, wait, sync, replace, total;
      for (int run = 0; run < args.PhaseRuns; ++run) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        PlaceInputs(inputs, pristine, dir / kDataName, dir / kIndexName);
        const Phases p =
            TracePhases(args.Clis[0], dir / kDataName, dir / kIndexName, root / "trace.txt");
        setup.push_back(p.Setup);
        copy.push_back(p.Copy);
        wait.push_back(p.FlushWait);
        sync.push_back(p.FinalSync);
        replace.push_back(p.Replace);
        total.push_back(p.Total);
      }
      std::printf("%-9s %-7s %8.1f %8.1f %11.1f %11.1f %8.1f %8.1f\n", PairKindName(kind),
                  InputsName(inputs), Median(setup), Median(copy), Median(wait), Median(sync),
                  Median(replace), Median(total));
    }
  }
  fs::remove_all(dir);
}

// The read-back of each pair's work files, in milliseconds for both.
void ReportReadBack(const Args& args, const fs::path& root,
                    const std::map<PairKind, FinishedPair>& finished) {
  const fs::path dir = root / "read-back";
  fs::create_directories(dir);
  for (PairKind kind : args.Pairs) {
    const FinishedPair& pair = finished.at(kind);
    std::printf(
        "\nread-back of the %s pair's work files (data %.1f MB, index %.1f MB), %d rounds:\n",
        PairKindName(kind), pair.Data.size() / 1e6, pair.Index.size() / 1e6, args.ReadBackRounds);
    std::printf("%-28s %10s %10s %10s\n", "method", "median ms", "min ms", "max ms");
    for (const ReadBackTimes& t : TimeReadBack(pair, dir.string(), args.ReadBackRounds)) {
      std::printf("%-28s %10.2f %10.2f %10.2f\n", t.Method.c_str(), Median(t.Ms),
                  *std::min_element(t.Ms.begin(), t.Ms.end()),
                  *std::max_element(t.Ms.begin(), t.Ms.end()));
    }
  }
  fs::remove_all(dir);
}

struct Method {
  std::string Name;
  std::function<Timing(PairKind kind, const std::string& data, const std::string& index)> Run;
};

// The runs of a CLI among the methods: each CLI, then the first with --trash when asked.
size_t CliRuns(const Args& args) { return args.Clis.size() + (args.Trash ? 1 : 0); }

// The CLIs first (the first with --trash too, when asked), then the literal baseline (when
// asked for), the write limit and last the copy limit.
std::vector<Method> MethodsFor(const Args& args, const std::map<PairKind, FinishedPair>& finished) {
  std::vector<Method> methods;
  for (size_t c = 0; c < args.Clis.size(); ++c) {
    const std::string cli = args.Clis[c];
    methods.push_back({c == 0 ? "tarnwick-cli" : "candidate " + std::to_string(c),
                       [cli](PairKind, const std::string& d, const std::string& i) {
                         return RunCli(cli, d, i);
                       }});
  }
  if (args.Trash) {
    const std::string cli = args.Clis[0];
    methods.push_back({"cli --trash", [cli](PairKind, const std::string& d, const std::string& i) {
                         return RunCli(cli, d, i, {"--trash"});
                       }});
  }
  if (args.Baseline) {
    methods.push_back({"literal baseline", [](PairKind, const std::string& d,
                                              const std::string& i) { return RunBaseline(d, i); }});
  }
  methods.push_back(
      {"write limit", [&finished](PairKind kind, const std::string& d, const std::string& i) {
         return RunWrite(finished.at(kind), d, i);
       }});
  methods.push_back({"copy limit", [](PairKind, const std::string& d, const std::string& i) {
                       return RunCopy(d, i);
                     }});
  return methods;
}

int Main(const Args& args) {
  std::string pattern = (fs::path(args.Dir) / "tarnwick-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a directory under " + args.Dir);
  const fs::path root = pattern;
  struct Cleanup {
    fs::path Dir;
    ~Cleanup() { fs::remove_all(Dir); }
  } cleanup{root};

  for (size_t c = 0; c < args.Clis.size(); ++c) {
    std::printf("%s: %s\n", c == 0 ? "tarnwick-cli" : ("candidate " + std::to_string(c)).c_str(),
                args.Clis[c].c_str());
  }
  std::printf("work directory: %s, %d repetitions\n", root.c_str(), args.Reps);
  // The trash of --trash: the home trash of a data home of the bench's own, on its drive.
  const fs::path dataHome = root / "data-home";
  if (args.Trash) ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  std::map<PairKind, PairStats> stats;
  std::map<PairKind, FinishedPair> finished;
  for (PairKind kind : args.Pairs) {
    const fs::path dir = root / (std::string("pristine-") + PairKindName(kind));
    fs::create_directories(dir);
    stats[kind] = GeneratePair(kind, dir / kDataName, dir / kIndexName, args.Options);
    finished[kind] = FinishPair(dir / kDataName, dir / kIndexName);
    PrintPairStats(PairKindName(kind), stats[kind]);
  }

  if (args.ReadBackRounds > 0) {
    ReportReadBack(args, root, finished);
    return 0;
  }

  const std::vector<Method> methods = MethodsFor(args, finished);
  const size_t count = methods.size();
  const size_t writeLimit = count - 2, copyLimit = count - 1;
  std::vector<Inputs> modes{Inputs::kCopies};
  if (args.Linked) modes.push_back(Inputs::kLinked);
  // By inputs, method and pair.
  std::map<Inputs, std::vector<std::map<PairKind, std::vector<double>>>> seconds;
  std::map<Inputs, std::vector<std::map<PairKind, long>>> rssPeakKb;
  for (Inputs inputs : modes) {
    seconds[inputs].resize(count);
    rssPeakKb[inputs].resize(count);
  }
  auto dirOf = [&](size_t m) { return root / ("method-" + std::to_string(m)); };
  for (int rep = 0; rep < args.Reps; ++rep) {
    for (PairKind kind : args.Pairs) {
      const fs::path pristine = root / (std::string("pristine-") + PairKindName(kind));
      for (Inputs inputs : modes) {
        // The order turns each round, so that no method always runs after the same one.
        for (size_t k = 0; k < count; ++k) {
          const size_t m = (k + static_cast<size_t>(rep)) % count;
          const fs::path dir = dirOf(m);
          fs::remove_all(dir);
          fs::create_directories(dir);
          const std::string data = dir / kDataName, index = dir / kIndexName;
          PlaceInputs(inputs, pristine, data, index);
          const Timing t = methods[m].Run(kind, data, index);
          seconds[inputs][m][kind].push_back(t.Seconds);
          rssPeakKb[inputs][m][kind] = std::max(rssPeakKb[inputs][m][kind], t.RssAnonPeakKb);
        }
        // Every CLI must agree byte for byte with the literal form or, without it,
        // with the first CLI, whose index is then checked on its own.
        const fs::path reference = dirOf(args.Baseline ? CliRuns(args) : 0);
        if (!args.Baseline &&
            (fs::file_size(reference / kDataName) != stats[kind].BlockBytes ||
             !IsNormalIndex(ReadIndex(pristine / kIndexName), ReadIndex(reference / kIndexName)))) {
          Fail(std::string("tarnwick-cli's output is not the normal form of the ") +
               PairKindName(kind) + " pair");
        }
        // The write limit, too, so that it writes what a restructure must.
        std::vector<size_t> checked(CliRuns(args));
        for (size_t m = 0; m < checked.size(); ++m) checked[m] = m;
        checked.push_back(writeLimit);
        for (size_t m : checked) {
          if (!SameContent(dirOf(m) / kDataName, reference / kDataName) ||
              !SameContent(dirOf(m) / kIndexName, reference / kIndexName)) {
            Fail(methods[m].Name + " and " + methods[args.Baseline ? CliRuns(args) : 0].Name +
                 " differ on the " + PairKindName(kind) + " pair");
          }
        }
        for (size_t m = 0; m < count; ++m) fs::remove_all(dirOf(m));
        // What --trash put in the trash, untimed.
        fs::remove_all(dataHome / "Trash");
      }
    }
  }

  for (Inputs inputs : modes) {
    const auto& secs = seconds[inputs];
    std::printf("\ninputs: %s\n",
                inputs == Inputs::kCopies
                    ? "fresh copies of the pristine pair (removing the old pair frees its blocks)"
                    : "hard links of the pristine pair (removing the old pair frees nothing)");
    std::printf("%-9s %-17s %10s %10s %10s\n", "pair", "method", "median ms", "min ms", "max ms");
    for (PairKind kind : args.Pairs) {
      for (size_t m = 0; m < count; ++m) {
        const auto& v = secs[m].at(kind);
        std::printf("%-9s %-17s %10.1f %10.1f %10.1f\n", PairKindName(kind),
                    methods[m].Name.c_str(), Median(v) * 1e3,
                    *std::min_element(v.begin(), v.end()) * 1e3,
                    *std::max_element(v.begin(), v.end()) * 1e3);
      }
    }
    // The ratios of the medians, and the medians of the ratios within each
    // round: the second is steadier when other programs load the disk now and then.
    std::printf("\n%-9s %-17s %16s %10s %11s %9s %11s %14s\n", "pair", "method", "cli/baseline",
                "cli/write", "(per round)", "cli/copy", "(per round)", "RssAnon peak");
    const auto perRound = [&](size_t a, size_t b, PairKind kind) {
      std::vector<double> ratios;
      for (size_t r = 0; r < secs[a].at(kind).size(); ++r) {
        ratios.push_back(secs[a].at(kind)[r] / secs[b].at(kind)[r]);
      }
      return Median(ratios);
    };
    for (PairKind kind : args.Pairs) {
      const double write = Median(secs[writeLimit].at(kind));
      const double copy = Median(secs[copyLimit].at(kind));
      for (size_t m = 0; m < CliRuns(args); ++m) {
        const double cli = Median(secs[m].at(kind));
        char vsBaseline[32] = "-";
        if (args.Baseline) {
          const double base = Median(secs[CliRuns(args)].at(kind));
          std::snprintf(vsBaseline, sizeof vsBaseline, "%.4f (%.0fx)", cli / base, base / cli);
        }
        std::printf("%-9s %-17s %16s %10.2f %11.2f %9.2f %11.2f %10.1f MiB\n", PairKindName(kind),
                    methods[m].Name.c_str(), vsBaseline, cli / write, perRound(m, writeLimit, kind),
                    cli / copy, perRound(m, copyLimit, kind),
                    rssPeakKb[inputs][m].at(kind) / 1024.0);
      }
    }
  }
  std::printf(
      "targets: at least 25x faster than the baseline, cli/write <= 1.2, cli/copy <= 0.85 "
      "(edited)\n"
      "         and < 1.0 (shuffled), RssAnon <= 24 MiB\n");
  if (args.PhaseRuns > 0) ReportPhases(args, root, modes);

  if (args.Large) {
    std::printf("\n");
    RunLarge(args, root);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnwick-bench: %s\n", e.what());
    return 1;
  }
}
