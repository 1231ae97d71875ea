// tarnwick-cli as scripts use it: its lines, its exit statuses.

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>
#endif

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RunRefusals.h"
#include "support/ChildProcess.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

using CliTest = CliPairTest;

TEST_F(CliTest, ExitStatusAndLines) {
  const PairFixture pair = SmallPair();
  Write(pair);
  WriteBytes(dir_.File("ab"), "");
  std::filesystem::create_directory(dir_.File("maps"));
  // After "Ready", what the run gave back, in bytes of both files (nothing for this pair,
  // whose block named twice is stored twice).
  const std::string reclaimed = ReclaimedLine(pair) + "\n";
  EXPECT_TRUE(reclaimed.starts_with("Reclaimed no bytes: the pair grew by 23 ")) << reclaimed;
  struct Case {
    const char* Args;
    int Status;
    std::string Out;
    const char* Err;
  };
  const Case cases[] = {
      {"Statics0.mul Staidx0.mul", 0, "Restructure..... please wait.\nReady\n" + reclaimed, ""},
      {"none.mul Staidx0.mul", 1, "File : none.mul does not exist\n", ""},
      // A folder given for a file is said to be one.
      {"maps Staidx0.mul", 1, "File : maps is a folder\n", ""},
      {"ab Staidx0.mul", 2, "Restructure..... please wait.\n", "Range check error.\n"},
      {"Staidx0.mul Staidx0.mul", 2, "Restructure..... please wait.\n",
       "Cannot open file Staidx0.mul.\nIt is the data file under another name.\n"},
  };
  for (const auto& c : cases) {
    const CliResult r = Cli(c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args;
    EXPECT_EQ(r.Out, c.Out) << c.Args;
    EXPECT_EQ(r.Err, c.Err) << c.Args;  // no progress bar when stderr is no terminal
  }
}

// --entries N: a pair of N entries, with the same rules around N, in the Fix
// and in the check; an index of another count is refused with the count it
// holds; a count outside 1 to 1,048,576 is a usage error.
TEST_F(CliTest, EntriesGivesTheCount) {
  constexpr uint32_t kCount = 458752;  // a pair longer than the usual count
  PairFixture pair(kCount);
  const uint32_t block = pair.AddBlock(30);
  pair.SetEntry(0, block, 30);
  pair.SetEntry(kCount - 1, block + 5, 20);  // past 393216
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data, kCount);
  const StaticsPaths paths = Write(pair);
  struct Case {
    const char* Args;
    int Status;
    const char* ErrStart;
  };
  const Case cases[] = {
      {"--check Statics0.mul Staidx0.mul", 2, ""},
      {"Statics0.mul Staidx0.mul", 2,
       "Index file Staidx0.mul holds 458752 entries, not 393216; to restructure a map of that "
       "size, run tarnwick-cli --entries 458752.\n"},
      {"--entries 458751 Statics0.mul Staidx0.mul", 2,
       "Index file Staidx0.mul holds 458752 entries, not 458751; to restructure a map of that "
       "size, run tarnwick-cli --entries 458752.\n"},
      {"--entries 0 Statics0.mul Staidx0.mul", 2, "tarnwick-cli: --entries takes a number"},
      {"--entries 1048577 Statics0.mul Staidx0.mul", 2, "tarnwick-cli: --entries takes a number"},
      {"--entries 12x Statics0.mul Staidx0.mul", 2, "tarnwick-cli: --entries takes a number"},
      {"--entries", 2, "tarnwick-cli: --entries takes a number"},
      {"--check --entries 458752 Statics0.mul Staidx0.mul", 3, ""},
      {"--entries 458752 Statics0.mul Staidx0.mul", 0, ""},
      {"--check --json --entries 458752 Statics0.mul Staidx0.mul", 0, ""},
  };
  for (const Case& c : cases) {
    const CliResult r = Cli(c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args << "\n" << r.Out << r.Err;
    EXPECT_TRUE(r.Err.starts_with(c.ErrStart)) << c.Args << "\n" << r.Err;
  }
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
}

TEST_F(CliTest, HelpVersionAndUsage) {
  // "/?" as Windows programs take it: one argument alone can be no restructure.
  for (const char* flag : {"--help", "-h", "/?"}) {
    const CliResult help = Cli(flag);
    EXPECT_EQ(help.Status, 0) << flag;
    EXPECT_EQ(help.Out.rfind("Usage: tarnwick-cli [--entries N] [--trash] [--] DATA INDEX", 0), 0u)
        << flag << help.Out;
    EXPECT_EQ(help.Err, "") << flag;
  }
  const CliResult version = Cli("--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "tarnwick-cli " TARNWICK_VERSION "\n");

  // What is wrong in one line, then where to read more; nothing on standard output.
  struct Case {
    const char* Args;
    const char* What;
  };
  const Case cases[] = {
      {"", "a restructure takes DATA INDEX, 0 paths given"},
      {"only-one-argument", "a restructure takes DATA INDEX, 1 path given"},
      {"a b c", "a restructure takes DATA INDEX, 3 paths given"},
      {"-x Statics0.mul Staidx0.mul", "unknown option -x"},
      {"Statics0.mul Staidx0.mul --bogus", "unknown option --bogus"},
      {"--json Statics0.mul Staidx0.mul", "--json goes with --check"},
      {"--check Statics0.mul", "--check takes [--json] DATA INDEX, 1 path given"},
      {"-- -x", "a restructure takes DATA INDEX, 1 path given"},
      // A second value would silently win over the first.
      {"--entries 5 --entries 6 Statics0.mul Staidx0.mul", "--entries given twice"},
      {"--check --check Statics0.mul Staidx0.mul", "--check given twice"},
      {"--trash --trash Statics0.mul Staidx0.mul", "--trash given twice"},
      {"--check --trash Statics0.mul Staidx0.mul",
       "--trash goes with a restructure, not --check"},
      {"--check --json Statics0.mul --json Staidx0.mul", "--json given twice"},
      {"-h --help", "--help given twice"},
      {"--version --version", "--version given twice"},
  };
  for (const Case& c : cases) {
    const CliResult r = Cli(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Args;
    EXPECT_EQ(r.Out, "") << c.Args;
    EXPECT_EQ(r.Err, std::string("tarnwick-cli: ") + c.What +
                         "\nTry 'tarnwick-cli --help' for more information.\n")
        << c.Args;
  }
}

// The exit statuses as --help prints them from the program's table, one list per command: the
// manual page and the README must say the same, every row and no other.
using StatusList = std::vector<std::pair<int, std::string>>;

// The "  N  text" lines that follow heading in the help, up to the next blank line (line ends
// LF or CRLF); none when the help has no such heading.
StatusList HelpStatuses(const std::string& help, const std::string& heading) {
  StatusList list;
  std::istringstream in(help);
  std::string line;
  const auto next = [&] {
    if (!std::getline(in, line)) return false;
    if (line.ends_with('\r')) line.pop_back();
    return true;
  };
  while (next() && line != heading) {
  }
  while (next() && line.size() > 5) {
    const size_t text = line.find("  ", 2);
    list.emplace_back(std::stoi(line.substr(2, text - 2)), line.substr(text + 2));
  }
  return list;
}

// The manual page's ".TP / .B N / text" items under its EXIT STATUS heading: the first list is
// the restructure's, the one after the line naming --check that of --check.
std::pair<StatusList, StatusList> ManualStatuses(const std::string& page) {
  std::pair<StatusList, StatusList> lists;
  StatusList* list = &lists.first;
  std::istringstream in(page.substr(page.find(".SH EXIT STATUS")));
  std::string line;
  std::getline(in, line);
  std::string previous;
  while (std::getline(in, line) && !line.starts_with(".SH")) {
    if (line == ".B \\-\\-check") list = &lists.second;
    if (previous == ".TP" && line.starts_with(".B ") && line.size() > 3 &&
        line.find_first_not_of("0123456789", 3) == std::string::npos) {
      std::string text;
      std::getline(in, text);
      for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
      list->emplace_back(std::stoi(line.substr(3)), text);
    }
    previous = line;
  }
  return lists;
}

// The README's "| N | restructure | check |" rows, an empty cell for a command without it.
std::pair<StatusList, StatusList> ReadmeStatuses(const std::string& readme) {
  std::pair<StatusList, StatusList> lists;
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 5 || !line.starts_with("| ") || line[2] < '0' || line[2] > '9') continue;
    std::vector<std::string> cells;
    for (size_t at = 1, end; (end = line.find(" |", at)) != std::string::npos; at = end + 2) {
      cells.push_back(end > at ? line.substr(at + 1, end - at - 1) : "");
    }
    if (cells.size() != 3) continue;
    const int status = std::stoi(cells[0]);
    if (!cells[1].empty()) lists.first.emplace_back(status, cells[1]);
    if (!cells[2].empty()) lists.second.emplace_back(status, cells[2]);
  }
  return lists;
}

TEST_F(CliTest, TheManualAndTheReadmeGiveTheExitStatusesOfTheHelp) {
  const std::string help = Cli("--help").Out;
  const StatusList restructure = HelpStatuses(help, "Exit status of a restructure:");
  const StatusList check = HelpStatuses(help, "Exit status of --check:");
  ASSERT_FALSE(restructure.empty()) << help;
  ASSERT_FALSE(check.empty()) << help;

  const auto manual = ManualStatuses(ReadBytes(TARNWICK_SOURCE_DIR "/packaging/tarnwick-cli.1.in"));
  EXPECT_EQ(manual.first, restructure);
  EXPECT_EQ(manual.second, check);
  const auto readme = ReadmeStatuses(ReadBytes(TARNWICK_SOURCE_DIR "/README.md"));
  EXPECT_EQ(readme.first, restructure);
  EXPECT_EQ(readme.second, check);
}

// The manual page's numbered refusals (".IP N. 4" and the line after it, under NOTES) are the
// run's steps, in the run's order, every one and no other.
TEST(RefusalOrderDocsTest, TheManualListsTheRefusalsInTheRunsOrder) {
  const std::string page = ReadBytes(TARNWICK_SOURCE_DIR "/packaging/tarnwick-cli.1.in");
  const size_t notes = page.find(".SH NOTES");
  ASSERT_NE(notes, std::string::npos);
  std::istringstream in(page.substr(notes, page.find("\n.SH ", notes + 1) - notes));
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    if (line == ".IP " + std::to_string(listed.size() + 1) + ". 4" && std::getline(in, line)) {
      listed.push_back(line);
    }
  }
  EXPECT_EQ(listed, RefusalOrder());
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
  const StaticsPaths paths = Write(SmallPair(), "-Statics0.mul", "--check");
  const NormalPair normal = ExpectedNormalForm(SmallPair().Index, SmallPair().Data);
  const CliResult fix = Cli("-- -Statics0.mul --check");
  EXPECT_EQ(fix.Status, 0) << fix.Err;
  EXPECT_TRUE(fix.Out.starts_with("Restructure..... please wait.\n")) << fix.Out;
  EXPECT_TRUE(EndsReady(fix.Out)) << fix.Out;
  EXPECT_EQ(ReadBytes(paths.DataPath), normal.Data);
  EXPECT_EQ(ReadBytes(paths.IndexPath), normal.Index);
  const CliResult check = Cli("--check -- -Statics0.mul --check");
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_TRUE(check.Out.ends_with("Verdict: already in normal form\n")) << check.Out;
}

// Swapped paths are refused as any pair that is no pair; the refusal then says which comes
// first. A refusal of paths in the right order says nothing of the kind.
TEST_F(CliTest, SwappedPathsGainAHint) {
  const std::string hint = "tarnwick-cli takes the data file first, then the index.\n";
  PairFixture longIndex(kEntryCount + 5);  // an index with entries beyond the count
  longIndex.SetEntry(0, longIndex.AddBlock(1001), 1001);
  PairFixture pastEnd = SmallPair();
  pastEnd.SetEntry(9, 1u << 30, 3);
  struct Case {
    const char* Name;
    PairFixture Pair;
    const char* Args;
    bool Hinted;
  };
  const Case cases[] = {
      // The data argument has the size of an index in normal form.
      {"index given first", SmallPair(), "Staidx0.mul Statics0.mul", true},
      // The index argument is no whole number of entries (1001 bytes), the data argument is.
      {"long index given first", longIndex, "Staidx0.mul Statics0.mul", true},
      {"in order, refused", pastEnd, "Statics0.mul Staidx0.mul", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const StaticsPaths paths = Write(c.Pair);
    const CliResult fix = Cli(c.Args);
    EXPECT_EQ(fix.Status, 2);
    EXPECT_EQ(fix.Out, "Restructure..... please wait.\n");
    // The message with its period, then the hint on a line of its own.
    EXPECT_EQ(fix.Err.ends_with(".\n" + hint), c.Hinted) << fix.Err;
    EXPECT_EQ(std::count(fix.Err.begin(), fix.Err.end(), '\n'), c.Hinted ? 2 : 1) << fix.Err;
    EXPECT_EQ(ReadBytes(paths.DataPath), c.Pair.Data);
    EXPECT_EQ(ReadBytes(paths.IndexPath), c.Pair.Index);

    const CliResult check = Cli(std::string("--check ") + c.Args);
    EXPECT_EQ(check.Status, 2);
    EXPECT_EQ(check.Out.ends_with("\n" + hint), c.Hinted) << check.Out;
    // The JSON report keeps the run's message as it is.
    const CliResult json = Cli(std::string("--check --json ") + c.Args);
    EXPECT_EQ(json.Status, 2);
    EXPECT_EQ(json.Out.find("takes the data file first"), std::string::npos) << json.Out;
  }
}

#ifndef _WIN32
// Runs tarnwick-cli with args in dir, standard output into a pipe whose reading end is closed
// before the program starts; the exit status, standard error into err.
int RunIntoClosedPipe(const std::vector<std::string>& args, const std::string& dir,
                      const std::string& err) {
  ChildProcess child(TARNWICK_CLI, args, dir,
                     {.In = "", .Out = "", .Err = err, .Pipe = OutPipe::kUnread});
  const int status = child.Wait();
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Standard output that takes nothing: the report is never lost in silence. The Fix still
// completes (or refuses) as it would, and the failure to say so is the program's last word.
TEST_F(CliTest, AFailedWriteToStandardOutputEndsWithAMessageAndStatus2) {
  SKIP_ON_WINDOWS("there is no /dev/full, and no closed pipe ends a program by a signal");
#ifndef _WIN32
  const NormalPair normal = ExpectedNormalForm(SmallPair().Index, SmallPair().Data);
  const std::string full = ".\nNo space is left on the device.\n";
  struct Case {
    const char* Args;
    bool ClosedPipe;  // else /dev/full
    std::string Err;
    bool Fixed;  // the pair is in normal form afterwards
  };
  const Case cases[] = {
      {"Statics0.mul Staidx0.mul", false, "Cannot write to standard output" + full, true},
      {"Statics0.mul Staidx0.mul", true, "Cannot write to standard output.\n", true},
      {"--check Statics0.mul Staidx0.mul", false, "Cannot write to standard output" + full, false},
      {"--check --json Statics0.mul Staidx0.mul", true, "Cannot write to standard output.\n",
       false},
      {"--help", false, "Cannot write to standard output" + full, false},
      // A refused Fix: the output's failure, then the run's own message.
      {"ab Staidx0.mul", false, "Cannot write to standard output" + full + "Range check error.\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    Write(SmallPair());
    WriteBytes(dir_.File("ab"), "");
    const std::string err = dir_.File("stderr");
    const int status =
        c.ClosedPipe ? RunIntoClosedPipe(ShellWords(c.Args), dir_.Path(), err)
                     : RunProgram(TARNWICK_CLI, ShellWords(c.Args), dir_.Path(), "/dev/full", err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(ReadBytes(err), c.Err);
    EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")) == normal.Data, c.Fixed);
    EXPECT_EQ(ReadBytes(dir_.File("Staidx0.mul")) == normal.Index, c.Fixed);
    EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  }
#endif
}

// Ctrl+C while a run ends in a failure: the failure's message (which may say where the files
// lie) is shown before the program ends as the signal would. The signal comes while the
// program waits to write its first status line, into a pipe the test keeps full; the run then
// refuses the pair.
TEST_F(CliTest, ASignalDuringAFailingRunStillShowsTheMessage) {
  SKIP_ON_WINDOWS("it sends a POSIX signal");
#ifndef _WIN32
  PairFixture pair = SmallPair();
  pair.Index += std::string(kEntrySize, '\xff');
  Write(pair);
  const std::string err = dir_.File("stderr");
  ChildProcess child(TARNWICK_CLI, {"Statics0.mul", "Staidx0.mul"}, dir_.Path(),
                     {.In = "", .Out = "", .Err = err, .Pipe = OutPipe::kFull});
  ASSERT_TRUE(child.Started());
  // The first status line comes once the program's handlers are in place.
  const std::string wchan = "/proc/" + std::to_string(child.ProcessId()) + "/wchan";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadBytes(wchan).find("pipe_write") == std::string::npos &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child.Signal(SIGINT);
  child.ReadReport();
  const int status = child.Wait();

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_NE(ReadBytes(err).find("holds 393217 entries, not 393216"), std::string::npos)
      << ReadBytes(err);
#endif
}

}  // namespace
