// A user's slips refused before they cost a map, and what needs no writing left alone: an
// index of another count names the count it holds, files the runner may not write are refused
// whatever the folder allows, links are followed to the files they name and stay links, and a
// pair already in normal form is read and left as it is, its files' identities too.

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Env.h"
#include "PairCheck.h"
#include "Replacement.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

namespace fs = std::filesystem;

using SlipsTest = CliPairTest;

// Every entry of dir, a regular file by its bytes, anything else by its kind.
std::map<std::string, std::string> EntriesOf(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_symlink()      ? "<link to " + fs::read_symlink(entry).string() + ">"
                    : entry.is_regular_file() ? ReadBytes(entry.path().string())
                                              : "<other>";
  }
  return entries;
}

// A map of count entries: blocks at its first entry, in its middle and at its last (unless
// upper is false: then its upper half is empty), after a gap a Fix drops.
PairFixture MapOf(uint32_t count, bool upper = true) {
  PairFixture pair(count);
  pair.AddData("gap");
  pair.SetEntry(0, pair.AddBlock(40), 40);
  pair.SetEntry(count / 2 - 1, pair.AddBlock(25), 25);
  if (upper) pair.SetEntry(count - 1, pair.AddBlock(30), 30);
  return pair;
}

// Maps of every size a test map has: without --entries only the usual count is taken, every
// other is refused, changing nothing, with the count it holds (a larger map's index is never
// cut to the usual count, its upper half empty or not); with --entries of that count each is
// fixed; the check foresees each.
TEST_F(SlipsTest, AnIndexOfAnotherCountNamesTheCountItHolds) {
  struct Case {
    const char* Name;
    uint32_t Count;
    bool Upper;
  };
  const Case cases[] = {
      {"a quarter of the usual map", 98304, true},
      {"the usual map", kEntryCount, true},
      {"a larger map, its upper half empty", 786432, false},
      {"a larger map", 786432, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PairFixture pair = MapOf(c.Count, c.Upper);
    const StaticsPaths paths = Write(pair);
    const bool usual = c.Count == kEntryCount;
    const std::string refusal =
        "Index file Staidx0.mul holds " + std::to_string(c.Count) +
        " entries, not 393216; to restructure a map of that size, run tarnwick-cli --entries " +
        std::to_string(c.Count) + ".\n";

    const CliResult check = Cli("--check Statics0.mul Staidx0.mul");
    const CliResult fix = Cli("Statics0.mul Staidx0.mul");

    EXPECT_EQ(check.Status, usual ? 3 : 2) << check.Out;
    EXPECT_EQ(fix.Status, usual ? 0 : 2) << fix.Err;
    if (!usual) {
      EXPECT_TRUE(check.Out.ends_with("Verdict: a Fix would refuse this pair: " + refusal))
          << check.Out;
      EXPECT_EQ(fix.Err, refusal);
      EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
      EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
      EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
      const std::string entries = " --entries " + std::to_string(c.Count);
      EXPECT_EQ(Cli("--check" + entries + " Statics0.mul Staidx0.mul").Status, 3);
      EXPECT_EQ(Cli(entries + " Statics0.mul Staidx0.mul").Status, 0);
    }
    const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data, c.Count);
    EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  }
}

// A pair in normal form is read and verified, the gauge runs through its entries, and it is
// left as it is: the same files (device, number, times), nothing beside them, "Ready".
TEST_F(SlipsTest, APairInNormalFormIsLeftAsItIs) {
  const PairFixture mixed = MixedPair(kEntryCount);
  const NormalPair normal = ExpectedNormalForm(mixed.Index, mixed.Data);
  const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
  WriteBytes(paths.DataPath, normal.Data);
  WriteBytes(paths.IndexPath, normal.Index);
  const auto dataBefore = Env::Default().IdentityOf(paths.DataPath);
  const auto indexBefore = Env::Default().IdentityOf(paths.IndexPath);
  const auto entriesBefore = EntriesOf(dir_.Path());
  ASSERT_EQ(CheckPair(paths, Env::Default()).Outcome, PairCheck::Verdict::kNormal);

  RecordingObserver observer;
  RunOptions options;
  options.Trash = true;
  const RunResult result = Restructure(paths, observer, Env::Default(), options);

  EXPECT_EQ(result.Outcome, RunOutcome::kAlreadyNormal);
  EXPECT_EQ(observer.Statuses,
            (std::vector<std::string>{"Restructure..... please wait.", "Ready"}));
  EXPECT_EQ(observer.Starts, 1);
  EXPECT_EQ(observer.Total, kEntryCount);
  EXPECT_EQ(observer.Position, kEntryCount);
  EXPECT_EQ(result.SizeBefore, result.SizeAfter);
  EXPECT_EQ(Env::Default().IdentityOf(paths.DataPath), dataBefore);
  EXPECT_EQ(Env::Default().IdentityOf(paths.IndexPath), indexBefore);
  EXPECT_EQ(EntriesOf(dir_.Path()), entriesBefore);

  const CliResult fix = Cli("Statics0.mul Staidx0.mul");
  EXPECT_EQ(fix.Status, 0);
  const std::string size = std::to_string(normal.Data.size() + normal.Index.size());
  EXPECT_EQ(fix.Out, "Restructure..... please wait.\nReady\nReclaimed 0 bytes (the pair took " +
                         size + " bytes, now " + size + ")\n");
  EXPECT_EQ(Env::Default().IdentityOf(paths.DataPath), dataBefore);
}

#ifndef _WIN32
// Links to the pair's files, in a folder of their own: the files they name are restructured
// where they lie (the work files beside them), and the links stay as they were.
TEST_F(SlipsTest, LinksAreFollowedToTheFilesTheyNameAndStayLinks) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  fs::create_directory(dir_.File("shared"));
  fs::create_directory(dir_.File("maps"));
  WriteBytes(dir_.File("shared/Statics0.mul"), pair.Data);
  WriteBytes(dir_.File("shared/Staidx0.mul"), pair.Index);
  // One link relative, one absolute.
  fs::create_symlink("../shared/Statics0.mul", dir_.File("maps/Statics0.mul"));
  fs::create_symlink(dir_.File("shared/Staidx0.mul"), dir_.File("maps/Staidx0.mul"));
  const auto linksBefore = EntriesOf(dir_.File("maps"));

  RecordingObserver observer;
  const StaticsPaths links{dir_.File("maps/Statics0.mul"), dir_.File("maps/Staidx0.mul")};
  Restructure(links, observer);

  EXPECT_EQ(observer.LastStatus(), "Ready");
  EXPECT_EQ(EntriesOf(dir_.File("maps")), linksBefore);
  EXPECT_EQ(EntriesOf(dir_.File("shared")),
            (std::map<std::string, std::string>{{"Statics0.mul", normal.Data},
                                                {"Staidx0.mul", normal.Index}}));
  EXPECT_EQ(CheckPair(links, Env::Default()).Outcome, PairCheck::Verdict::kNormal);
}

// Another user's files (root's, mode 0644) in a folder everybody may write: the runner may
// rename them but not write them, so they are refused as read-only before anything is
// written, and the check says so first; a link to such a file is refused the same.
TEST_F(SlipsTest, FilesTheRunnerMayNotWriteAreRefusedWhateverTheFolderAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the pair to another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing to run as nobody";
  const PairFixture pair = SmallPair();
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
  fs::create_directory(dir_.File("mine"));
  ASSERT_EQ(::chown(dir_.File("mine").c_str(), 65534, 65534), 0);
  const std::string data = dir_.File("Statics0.mul"), index = dir_.File("Staidx0.mul");
  WriteBytes(data, pair.Data);
  WriteBytes(index, pair.Index);
  ASSERT_EQ(::chmod(data.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(index.c_str(), 0644), 0);
  // The runner's own link to root's data, beside an index of the runner's.
  fs::create_symlink(data, dir_.File("mine/Statics0.mul"));
  WriteBytes(dir_.File("mine/Staidx0.mul"), pair.Index);
  ASSERT_EQ(::lchown(dir_.File("mine/Statics0.mul").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir_.File("mine/Staidx0.mul").c_str(), 65534, 65534), 0);
  struct Case {
    const char* Name;
    std::string Folder;
    std::string Refused;  // the input the message names
  };
  const Case cases[] = {
      {"root's pair in a folder everybody may write", dir_.Path(), "Statics0.mul"},
      {"a link to root's data", dir_.File("mine"), data},
  };
  const TempDir streams;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto before = EntriesOf(c.Folder);
    const auto run = [&](const std::vector<std::string>& args) {
      std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        TARNWICK_CLI};
      words.insert(words.end(), args.begin(), args.end());
      // Its streams go elsewhere, opened before it takes the other user's ids.
      const std::string out = streams.File("stdout"), err = streams.File("stderr");
      const int status = RunProgram("/usr/bin/setpriv", words, c.Folder, out, err);
      return std::pair<int, std::string>{status, ReadBytes(out) + ReadBytes(err)};
    };
    const std::string refusal = "Cannot replace " + c.Refused + ".\nThe file is read-only.\n";

    const auto check = run({"--check", "Statics0.mul", "Staidx0.mul"});
    const auto fix = run({"Statics0.mul", "Staidx0.mul"});

    EXPECT_EQ(check.first, 2);
    EXPECT_TRUE(check.second.ends_with("Verdict: a Fix would refuse this pair: " + refusal))
        << check.second;
    EXPECT_EQ(fix.first, 2);
    EXPECT_EQ(fix.second, "Restructure..... please wait.\n" + refusal);
    EXPECT_EQ(EntriesOf(c.Folder), before);
    struct stat st;
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(ReadBytes(data) == pair.Data);
  }
}
#endif

}  // namespace
