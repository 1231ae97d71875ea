// Every way a run can stop short: what it reports and what it leaves on disk.

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "Env.h"
#include "Exception.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "support/DirectoryState.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

const char kPleaseWait[] = "Restructure..... please wait.";

// After a failed run both inputs can be opened again, as a later run would.
void ExpectInputsReopen(const StaticsPaths& paths) {
  for (const std::string& path : {paths.DataPath, paths.IndexPath}) {
    EXPECT_NO_THROW(Env::Default().OpenInput(path)) << path;
  }
}

class MissingInputTest : public PairTest {};

TEST_F(MissingInputTest, IsReportedAsStatusAndTouchesNothing) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("folder.mul")));
  WriteBytes(dir_.File("Staidx0.mul"), SmallPair().Index);
  WriteBytes(dir_.File("Statics0.mul"), SmallPair().Data);
  struct Case {
    std::string Data;
    std::string Index;
    std::vector<std::string> Statuses;
  };
  const std::string data = dir_.File("Statics0.mul"), index = dir_.File("Staidx0.mul");
  const std::string none = dir_.File("none.mul"), folder = dir_.File("folder.mul");
  const Case cases[] = {
      {"", "", {"File :  does not exist", "File :  does not exist"}},
      {data, none, {"File : " + none + " does not exist"}},
      {none, index, {"File : " + none + " does not exist"}},
      // A folder given for a file is said to be one.
      {folder, index, {"File : " + folder + " is a folder"}},
      {none, folder, {"File : " + none + " does not exist", "File : " + folder + " is a folder"}},
  };
  // A held data file shows that the run does not open it.
  HeldFile held(data);
  ASSERT_TRUE(held.Held());
  for (const auto& c : cases) {
    RecordingObserver observer;
    EXPECT_NO_THROW(Restructure({c.Data, c.Index}, observer));
    EXPECT_EQ(observer.Statuses, c.Statuses) << c.Data << " / " << c.Index;
    EXPECT_EQ(observer.Starts, 0);
  }
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));
  EXPECT_FALSE(PathExists(dir_.File("none.org")));
}

// Failures before the copy starts: the message, the inputs kept, the work
// files left as the run's order makes them, the progress never started.
struct EarlyCase {
  const char* Name;
  const char* DataName;
  const char* IndexName;  // "" for the data file itself
  const char* MessagePrefix;
  const char* MessagePath;  // the file the message names
  std::vector<const char*> WorkFilesLeft;
  std::vector<const char*> WorkFilesAbsent;
  const char* Cause = "";  // the message's second sentence, if any
};

const EarlyCase kEarlyCases[] = {
    {"DataNameEndingInOrg",
     "Statics0.org",
     "Staidx0.mul",
     "Cannot create file ",
     "Statics0.org",
     {},
     {"Staidx0.org"}},
    {"SameFileTwice",
     "Statics0.mul",
     "",
     "Cannot open file ",
     "Statics0.mul",
     {},
     {"Statics0.org"},
     ".\nIt is the data file under another name"},
    {"IndexIsTheDataWorkPath",
     "Statics0.mul",
     "Statics0.org",
     "Cannot create file ",
     "Statics0.org",
     {},
     {}},
    // Refused before the work data file is created, so none is left.
    {"BothGiveOneWorkPath",
     "Statics0.mul",
     "Statics0.idx",
     "Cannot create file ",
     "Statics0.org",
     {},
     {"Statics0.org"}},
    // On a file system that folds case these name the input itself.
    {"DataNameIsItsWorkNameInCapitals",
     "Statics0.ORG",
     "Staidx0.mul",
     "Cannot create file ",
     "Statics0.org",
     {},
     {"Statics0.org", "Staidx0.org"}},
    {"IndexInCapitalsIsTheDataWorkPath",
     "Statics0.mul",
     "STATICS0.ORG",
     "Cannot create file ",
     "Statics0.org",
     {},
     {"Statics0.org", "STATICS0.org"}},
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.Name; }

class EarlyFailureTest : public PairTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyFailureTest, KeepsBothInputs) {
  const EarlyCase& c = GetParam();
  const PairFixture pair = SmallPair();
  StaticsPaths paths;
  if (*c.IndexName == '\0') {
    paths = Write(pair, c.DataName, c.DataName);
    WriteBytes(paths.DataPath, pair.Index);  // one file serves as both
  } else {
    paths = Write(pair, c.DataName, c.IndexName);
  }
  const std::string dataBefore = ReadBytes(paths.DataPath);
  const std::string indexBefore = ReadBytes(paths.IndexPath);

  EXPECT_EQ(RunForMessage(paths, observer_), c.MessagePrefix + dir_.File(c.MessagePath) + c.Cause);

  EXPECT_EQ(observer_.LastStatus(), kPleaseWait);
  EXPECT_EQ(observer_.Starts, 0);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == dataBefore);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == indexBefore);
  for (const char* name : c.WorkFilesLeft) EXPECT_EQ(ReadBytes(dir_.File(name)), "") << name;
  // By the names the directory lists: where case is folded an input answers to them too.
  const auto entries = SnapshotOf(dir_.Path());
  for (const char* name : c.WorkFilesAbsent) EXPECT_EQ(entries.count(name), 0u) << name;
  ExpectInputsReopen(paths);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyFailureTest, ::testing::ValuesIn(kEarlyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A work name that is another name of an input (a hard link) is refused
// before anything under it is removed: both names keep the input.
TEST_F(EarlyFailureTest, WorkNameLinkedToAnInputIsRefused) {
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  const std::string link = dir_.File("Staidx0.org");
  std::filesystem::create_hard_link(paths.DataPath, link);

  EXPECT_EQ(RunForMessage(paths, observer_), "Cannot create file " + link);

  EXPECT_EQ(observer_.Starts, 0);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(link) == pair.Data);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
}

TEST_F(EarlyFailureTest, ShortRelativePathHasNoWorkPath) {
  const PairFixture pair = SmallPair();
  const StaticsPaths full = Write(pair, "ab", "Staidx0.mul");
  WorkingDirectory inDir(dir_.Path());

  EXPECT_EQ(RunForMessage({"ab", "Staidx0.mul"}, observer_), "Range check error");

  EXPECT_EQ(observer_.LastStatus(), kPleaseWait);
  EXPECT_EQ(observer_.Starts, 0);
  EXPECT_TRUE(ReadBytes(full.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(full.IndexPath) == pair.Index);
  EXPECT_FALSE(PathExists(dir_.File("org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));
  ExpectInputsReopen(full);
}

// Pairs the run refuses: nothing replaced, no work file left, and a later
// run on a mended pair succeeds.
struct RefusedCase {
  const char* Name;
  std::function<void(PairFixture&)> Build;
  std::function<std::string(const StaticsPaths&)> Message;
};

const RefusedCase kRefusedCases[] = {
    // An index of another count names the count it holds, and how to give it.
    {"IndexShortByOneByte", [](PairFixture& p) { p.Index.pop_back(); },
     [](const StaticsPaths& s) {
       return "Index file " + s.IndexPath +
              " holds 393215 entries, not 393216; to restructure a map of that size, run "
              "tarnwick-cli --entries 393215";
     }},
    {"IndexEmpty", [](PairFixture& p) { p.Index.clear(); },
     [](const StaticsPaths& s) {
       return "Index file " + s.IndexPath + " holds no entries, not 393216";
     }},
    {"IndexOfALargerMap", [](PairFixture& p) { p.Index += p.Index; },
     [](const StaticsPaths& s) {
       return "Index file " + s.IndexPath +
              " holds 786432 entries, not 393216; to restructure a map of that size, run "
              "tarnwick-cli --entries 786432";
     }},
    {"IndexLargerThanAnyMap",
     [](PairFixture& p) { p.Index.resize(size_t{kMaxEntryCount + 1} * 12, '\xff'); },
     [](const StaticsPaths& s) {
       return "Index file " + s.IndexPath +
              " holds 1048577 entries, not 393216; a map of that size is more than tarnwick-cli "
              "takes (at most 1048576 entries)";
     }},
    {"BlockEndsPastTheData",
     [](PairFixture& p) {
       p.SetEntry(6, 0, static_cast<uint32_t>(p.Data.size()));  // ends exactly at the end: fine
       p.SetEntry(7, static_cast<uint32_t>(p.Data.size()) - 10, 11);
     },
     [](const StaticsPaths& s) {
       return "Entry 7 of " + s.IndexPath + " points past the end of " + s.DataPath;
     }},
    {"BlockStartsPastTheData", [](PairFixture& p) { p.SetEntry(300000, 0xFFFFFFF0, 1); },
     [](const StaticsPaths& s) {
       return "Entry 300000 of " + s.IndexPath + " points past the end of " + s.DataPath;
     }},
    // A partial entry past the count names a block as a whole one does when
    // both its fields are there: a Fix would lose that block.
    {"PartialEntryInUsePastTheCount",
     [](PairFixture& p) { p.Index += p.Index.substr(0, 11); },
     [](const StaticsPaths& s) {
       return "Index file " + s.IndexPath +
              " holds 1 in-use entries beyond its first 393216; a Fix would drop them and the "
              "blocks they name";
     }},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.Name; }

class RefusedPairTest : public PairTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPairTest, LeavesThePairAsItWas) {
  PairFixture pair = SmallPair();
  GetParam().Build(pair);
  const StaticsPaths paths = Write(pair);

  EXPECT_EQ(RunForMessage(paths, observer_), GetParam().Message(paths));

  EXPECT_NE(observer_.LastStatus(), "Ready");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));

  const PairFixture good = SmallPair();
  Write(good);
  RecordingObserver again;
  Restructure(paths, again);
  EXPECT_EQ(again.LastStatus(), "Ready");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedPairTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two blocks of 2 GB each would need offsets beyond 32 bits; the run refuses
// before writing anything. The data file is sparse.
TEST_F(RefusedPairTest, DataBeyondFourGigabytes) {
  PairFixture pair;
  const StaticsPaths paths = Write(pair);
  std::filesystem::resize_file(paths.DataPath, (uintmax_t{1} << 31) + 1);
  pair.SetEntry(2, 1, 0x7FFFFFFF);
  pair.SetEntry(9, 0, 0x80000000);
  WriteBytes(paths.IndexPath, pair.Index);

  EXPECT_EQ(RunForMessage(paths, observer_), "Restructured data would exceed 4 GB at entry 9");
  EXPECT_EQ(observer_.Starts, 0);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
}

// A read-only input (no write bit) cannot be replaced: the run refuses the
// pair before it makes any copy.
TEST_F(PairTest, ReadOnlyInputIsRefusedBeforeAnyCopy) {
  const PairFixture pair = SmallPair();
  const std::string readOnly[] = {"Statics0.mul", "Staidx0.mul"};
  for (const std::string& name : readOnly) {
    const StaticsPaths paths = Write(pair);
    ASSERT_EQ(::chmod(dir_.File(name).c_str(), 0444), 0);
    RecordingObserver observer;

    EXPECT_EQ(RunForMessage(paths, observer),
              "Cannot replace " + dir_.File(name) + ".\nThe file is read-only");

    EXPECT_EQ(observer.Starts, 0) << name;
    EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data) << name;
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index) << name;
    EXPECT_FALSE(PathExists(dir_.File("Statics0.org"))) << name;
    EXPECT_FALSE(PathExists(dir_.File("Staidx0.org"))) << name;
    ASSERT_EQ(::chmod(dir_.File(name).c_str(), 0644), 0);
  }
}

}  // namespace
