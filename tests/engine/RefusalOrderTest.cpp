// Pairs that a Fix refuses for more than one reason at once, through tarnwick-cli as a real
// process: the check must name the refusal the Fix then meets, word for word, and neither may
// leave anything behind.

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "StaticsIndexEntry.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

namespace fs = std::filesystem;

// The message of a row whose pair is in normal form: the check says so, and the Fix leaves
// everything as it is.
const std::string kLeftAsItIs = "<left as it is>";

// Follows "Cannot create file <name>" in a message: the leading period closes that line, and the
// advice stands on a second one.
const std::string kInTheWay =
    ".\nA file of that name is in the way; move it elsewhere and try again";

// Every entry of dir: a regular file's bytes, "<dir>" or "<other>" (a FIFO is never read).
std::map<std::string, std::string> EntriesOf(const std::string& dir) {
  // Keyed by name, so two listings of one directory compare equal whatever order the iterator
  // gives them in.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The link test must come first, since is_directory and is_regular_file follow a link: a link
    // to a directory would otherwise show as "<dir>", and one to nothing as "<other>".
    entries[name] = entry.is_symlink()        ? "<link>"
                    : entry.is_directory()    ? "<dir>"
                    : entry.is_regular_file() ? ReadBytes(entry.path().string())
                                              : "<other>";
  }
  return entries;
}

struct Row {
  const char* Id;
  const char* Name;
  // Writes the pair, and whatever makes it refused, into dir; returns the two paths given to
  // the program, relative to dir.
  std::function<StaticsPaths(const std::string& dir)> SetUp;
  // The refusal both must give, before the final-period rule; "" for a pair a Fix rewrites.
  std::string Message;
  // The directory taken from the runner once the pair is written (mode 0555).
  bool ReadOnlyDirectory = false;
  // The directory and the pair given to another user once written, the directory sticky (mode
  // 01777) and the pair writable by everybody: only the swap's renames are refused.
  bool ForeignStickyDirectory = false;
};

// The names come back without dir because the program runs inside that directory; its messages
// then hold the bare names that the rows spell out.
StaticsPaths WritePair(const std::string& dir, const PairFixture& pair, const char* data,
                       const char* index) {
  WriteBytes(dir + "/" + data, pair.Data);
  WriteBytes(dir + "/" + index, pair.Index);
  return {data, index};
}

// Takes five whole entries off the end of the index and leaves the data alone, for the rows in
// which the index is too short.
PairFixture ShortPair() {
  PairFixture pair = SmallPair();
  pair.Index.resize(pair.Index.size() - 5 * kEntrySize);
  return pair;
}

// A pair already in normal form: a Fix rewrites it as it is, and meets what any Fix meets.
PairFixture NormalFormPair() {
  const PairFixture small = SmallPair();
  const NormalPair normal = ExpectedNormalForm(small.Index, small.Data);
  PairFixture pair;
  pair.Index = normal.Index;
  pair.Data = normal.Data;
  return pair;
}

// Entry 9 claims bytes 100000 to 100002, which the rows using it expect to lie past the end of the
// data.
PairFixture PastEndPair() {
  PairFixture pair = SmallPair();
  pair.SetEntry(9, 100000, 3);
  return pair;
}

// A function of its own because ASSERT_TRUE returns without a value, which a setUp lambda
// returning paths cannot do. A failure ends only this call; the test looks for it after setUp.
void MakeDirectory(const std::string& path) { ASSERT_TRUE(fs::create_directory(path)); }

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"ClashBeforeShortIndex",
       "the index under the data's work name, and short: the name comes first",
       [](const std::string& d) {
         return WritePair(d, ShortPair(), "Statics0.mul", "Statics0.org");
       },
       "Cannot create file Statics0.org"},
      {"ClashBeforeBlockPastEnd",
       "a data name ending in org, with a block past the end: the name comes first",
       [](const std::string& d) {
         return WritePair(d, PastEndPair(), "Statics0.org", "Staidx0.mul");
       },
       "Cannot create file Statics0.org"},
      {"ShortIndexBeforeDirectoryInTheWay",
       "a short index and a directory under a work name: the index comes first",
       [](const std::string& d) {
         MakeDirectory(d + "/Staidx0.org");
         return WritePair(d, ShortPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Index file Staidx0.mul holds 393211 entries, not 393216; to restructure a map of that "
       "size, run tarnwick-cli --entries 393211"},
      {"BlockPastEndBeforeReadOnlyInput",
       "a block past the end and a read-only data file: the entries come first",
       [](const std::string& d) {
         const StaticsPaths p = WritePair(d, PastEndPair(), "Statics0.mul", "Staidx0.mul");
         fs::permissions(d + "/Statics0.mul",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return p;
       },
       "Entry 9 of Staidx0.mul points past the end of Statics0.mul"},
      {"LongIndexBeforeReadOnlyInput",
       "entries past the count and a read-only index: the count comes first",
       [](const std::string& d) {
         PairFixture pair = SmallPair();
         // Two whole entries past the count, the second naming a block.
         pair.Index += std::string(kEntrySize, '\xff') + pair.Index.substr(0, kEntrySize);
         const StaticsPaths p = WritePair(d, pair, "Statics0.mul", "Staidx0.mul");
         fs::permissions(d + "/Staidx0.mul",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return p;
       },
       "Index file Staidx0.mul holds 393218 entries, not 393216; to restructure a map of that "
       "size, run tarnwick-cli --entries 393218"},
      {"ReadOnlyInputBeforeDirectoryInTheWay",
       "a read-only index and a directory under a work name: refused before any copy",
       [](const std::string& d) {
         MakeDirectory(d + "/Statics0.org");
         const StaticsPaths p = WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
         fs::permissions(d + "/Staidx0.mul",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return p;
       },
       "Cannot replace Staidx0.mul.\nThe file is read-only"},
      {"DirectoryInTheWay", "a directory under the index's work name",
       [](const std::string& d) {
         MakeDirectory(d + "/Staidx0.org");
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Cannot create file Staidx0.org" + kInTheWay},
#ifndef _WIN32
      {"FifoInTheWay", "a FIFO under the data's work name",
       [](const std::string& d) {
         EXPECT_EQ(::mkfifo((d + "/Statics0.org").c_str(), 0644), 0);
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Cannot create file Statics0.org" + kInTheWay},
      {"DataWorkNameFirst",
       "a symbolic link under the index's work name, and a FIFO under the data's",
       [](const std::string& d) {
         EXPECT_EQ(::symlink("elsewhere", (d + "/Staidx0.org").c_str()), 0);
         EXPECT_EQ(::mkfifo((d + "/Statics0.org").c_str(), 0644), 0);
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Cannot create file Statics0.org" + kInTheWay},
      {"ReadOnlyDirectory", "a directory the runner may not write to",
       [](const std::string& d) {
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Cannot create file Statics0.org.\nPermission denied", true},
      {"ReadOnlyDirectoryBeforeDirectoryInTheWay",
       "a directory the runner may not write to, and a directory under the index's work name",
       [](const std::string& d) {
         MakeDirectory(d + "/Staidx0.org");
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Cannot create file Statics0.org.\nPermission denied", true},
      {"OwnerOnlyRenameBeforeDirectoryInTheWay",
       "a sticky directory of another user's with that user's pair, and a directory under the "
       "index's work name: refused before any copy",
       [](const std::string& d) {
         MakeDirectory(d + "/Staidx0.org");
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       "Cannot replace Statics0.mul.\nIts folder lets only the file's owner rename it, and the "
       "file is another user's",
       false, true},
#endif
      // A pair in normal form is read and not written: what is in the way of writing is not in
      // its way, and stays.
      {"NormalFormFileInTheWay",
       "a pair in normal form and a file of the user's under the data's work name",
       [](const std::string& d) {
         WriteBytes(d + "/Statics0.org", "my own backup");
         return WritePair(d, NormalFormPair(), "Statics0.mul", "Staidx0.mul");
       },
       kLeftAsItIs},
      {"NormalFormDirectoryUnderTheRecordsName",
       "a pair in normal form and a directory under the name of the record a Fix writes first",
       [](const std::string& d) {
         MakeDirectory(d + "/Statics0.org.tarnwick-intent");
         return WritePair(d, NormalFormPair(), "Statics0.mul", "Staidx0.mul");
       },
       kLeftAsItIs},
      {"NothingInTheWay", "nothing in the way: the check says rewrite and the Fix succeeds",
       [](const std::string& d) {
         return WritePair(d, SmallPair(), "Statics0.mul", "Staidx0.mul");
       },
       ""},
  };
  return rows;
}

class RefusalOrderTest : public ::testing::TestWithParam<size_t> {
 protected:
  struct Result {
    int Status;
    std::string Out;
    std::string Err;
  };

  // Runs tarnwick-cli with args in pairDir_. As root, whom no mode bits stop, it runs as
  // nobody, so that a directory without write bits refuses it as it refuses a user.
  Result Cli(const std::vector<std::string>& args) {
    // Both files lie beside pairDir_, not in it, so they stay out of the listings compared. Each
    // run reuses them, so their text is read before the next run.
    const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
    std::string program = TARNWICK_CLI;
    std::vector<std::string> words = args;
#ifndef _WIN32
    if (::geteuid() == 0) {
      // The program becomes the last word of the inserted group, so setpriv takes the options
      // before it and hands the original arguments on.
      words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
#endif
    const int status = RunProgram(program, words, pairDir_, out, err);
    return {status, CliTextLines(ReadBytes(out)), CliTextLines(ReadBytes(err))};
  }

  // pairDir_ is initialised from dir_, so dir_ must stay declared before it.
  TempDir dir_;
  std::string pairDir_ = dir_.File("pair");
};

TEST_P(RefusalOrderTest, TheCheckNamesTheRefusalTheFixMeets) {
  const Row& row = Rows()[GetParam()];
  SCOPED_TRACE(row.Name);
#ifndef _WIN32
  if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "running as root, and setpriv is missing to run the program as nobody";
  }
#endif
  ASSERT_TRUE(fs::create_directory(pairDir_));
  const StaticsPaths paths = row.SetUp(pairDir_);
  if (HasFailure()) return;
#ifndef _WIN32
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(::chown(dir_.Path().c_str(), 65534, 65534), 0);
  }
  if (row.ReadOnlyDirectory) {
    ASSERT_EQ(::chmod(pairDir_.c_str(), 0555), 0);
  }
  if (row.ForeignStickyDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the pair to another user";
    constexpr uid_t kOtherUser = 4243;
    for (const char* name : {"Statics0.mul", "Staidx0.mul"}) {
      const std::string file = pairDir_ + "/" + name;
      ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    }
    ASSERT_EQ(::chown(pairDir_.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(pairDir_.c_str(), 01777), 0);
  }
#endif
  const std::map<std::string, std::string> before = EntriesOf(pairDir_);

  const Result text = Cli({"--check", paths.DataPath, paths.IndexPath});
  const Result json = Cli({"--check", "--json", paths.DataPath, paths.IndexPath});
  const Result fix = Cli({paths.DataPath, paths.IndexPath});
#ifndef _WIN32
  ASSERT_EQ(::chmod(pairDir_.c_str(), 0755), 0);
#endif

  if (row.Message == kLeftAsItIs) {
    EXPECT_EQ(text.Status, 0) << text.Out << text.Err;
    EXPECT_TRUE(text.Out.ends_with("Verdict: already in normal form\n")) << text.Out;
    EXPECT_EQ(json.Status, 0);
    EXPECT_EQ(fix.Status, 0) << fix.Out << fix.Err;
    EXPECT_TRUE(EndsReady(fix.Out)) << fix.Out;
    EXPECT_EQ(EntriesOf(pairDir_), before);
    return;
  }
  if (row.Message.empty()) {
    EXPECT_EQ(text.Status, 3) << text.Out << text.Err;
    EXPECT_TRUE(text.Out.ends_with("Verdict: a Fix would rewrite this pair\n")) << text.Out;
    EXPECT_EQ(fix.Status, 0) << fix.Out << fix.Err;
    EXPECT_TRUE(EndsReady(fix.Out)) << fix.Out;
    return;
  }
  const std::string shown = MessageForDisplay(row.Message);
  EXPECT_EQ(text.Status, 2) << text.Out << text.Err;
  EXPECT_TRUE(text.Out.ends_with("Verdict: a Fix would refuse this pair: " + shown + "\n"))
      << text.Out;
  // A refused pair gets no size after a Fix, in either form.
  EXPECT_EQ(text.Out.find("after a Fix"), std::string::npos) << text.Out;
  EXPECT_NE(json.Out.find("\"data_size_after_fix\": null,"), std::string::npos) << json.Out;
  EXPECT_EQ(json.Status, 2);

  EXPECT_EQ(fix.Status, 2) << fix.Out << fix.Err;
  EXPECT_EQ(fix.Out, "Restructure..... please wait.\n");
  EXPECT_EQ(fix.Err, shown + "\n");
  // The check, the Fix: neither changed, created or removed anything.
  EXPECT_EQ(EntriesOf(pairDir_), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalOrderTest, ::testing::Range<size_t>(0, Rows().size()),
                         [](const auto& info) { return std::string(Rows()[info.param].Id); });

// Two refusals of neighbouring steps in the run's order met by one pair, where the rows above
// meet no such two: the check and the Fix both give the earlier, so that the two steps
// swapped in the run's order fail here, not only in the manual's list.
class TwoRefusalsTest : public RefusalOrderTest {
 protected:
  // The check and the Fix of the pair in pairDir_ both refuse with message, and change nothing.
  void ExpectBothRefuseWith(const StaticsPaths& paths, const std::string& message) {
    const std::map<std::string, std::string> before = EntriesOf(pairDir_);
    const Result check = Cli({"--check", paths.DataPath, paths.IndexPath});
    const Result fix = Cli({paths.DataPath, paths.IndexPath});
    const std::string shown = MessageForDisplay(message);
    EXPECT_EQ(check.Status, 2) << check.Out << check.Err;
    EXPECT_TRUE(check.Out.ends_with("Verdict: a Fix would refuse this pair: " + shown + "\n"))
        << check.Out;
    EXPECT_EQ(fix.Status, 2) << fix.Out << fix.Err;
    EXPECT_EQ(fix.Err, shown + "\n");
    EXPECT_EQ(EntriesOf(pairDir_), before);
  }
};

TEST_F(TwoRefusalsTest, TheIndexsLengthAndItsEntriesInTheRunsOrder) {
  struct Case {
    const char* Name;
    PairFixture Pair;
    std::string Message;
  };
  PairFixture shortPastEnd = ShortPair();
  shortPastEnd.SetEntry(9, 100000, 3);
  PairFixture pastEndAndBeyond = PastEndPair();
  // Two whole entries past the count, the second naming a block.
  pastEndAndBeyond.Index +=
      std::string(kEntrySize, '\xff') + pastEndAndBeyond.Index.substr(0, kEntrySize);
  const Case cases[] = {
      {"a short index with a block past the end: the count comes first", shortPastEnd,
       "Index file Staidx0.mul holds 393211 entries, not 393216; to restructure a map of that "
       "size, run tarnwick-cli --entries 393211"},
      {"a block past the end and an in-use entry past the count: the index's length comes first",
       pastEndAndBeyond,
       "Index file Staidx0.mul holds 393218 entries, not 393216; to restructure a map of that "
       "size, run tarnwick-cli --entries 393218"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(pairDir_);
    ASSERT_TRUE(fs::create_directory(pairDir_));
    ExpectBothRefuseWith(WritePair(pairDir_, c.Pair, "Statics0.mul", "Staidx0.mul"), c.Message);
  }
}

#ifndef _WIN32
// A read-only data file of another user's, in that user's sticky folder, which lets only a
// file's owner rename it.
TEST_F(TwoRefusalsTest, AReadOnlyInputBeforeAFolderThatLetsOnlyItsOwnerRename) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the pair to another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing to run as nobody";
  ASSERT_TRUE(fs::create_directory(pairDir_));
  const StaticsPaths paths = WritePair(pairDir_, SmallPair(), "Statics0.mul", "Staidx0.mul");
  constexpr uid_t kOtherUser = 4243;
  ASSERT_EQ(::chown(dir_.Path().c_str(), 65534, 65534), 0);
  for (const auto& [name, mode] : {std::pair{"Statics0.mul", 0444}, {"Staidx0.mul", 0666}}) {
    const std::string file = pairDir_ + "/" + name;
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
  }
  ASSERT_EQ(::chown(pairDir_.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(pairDir_.c_str(), 01777), 0);

  ExpectBothRefuseWith(paths, "Cannot replace Statics0.mul.\nThe file is read-only");
  ASSERT_EQ(::chmod(pairDir_.c_str(), 0755), 0);
}
#endif

}  // namespace
