// The old pair to the trash: a Fix of the wrong pair (the index of one map with the data of a
// larger one) is undone from the trash, byte for byte, each trashed file described with the
// place of the input it was; the record's trash step is finished by the next Fix after a cut
// before or after it; where the drive has no trash, the old pair is removed and the run says
// so once. The freedesktop.org home trash of the test's own data home (see TempDir.cpp); the
// drive's own trash, on a file system of its own, is TrashDriveTest's.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(TrashTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: the Recycle Bin is the system's, and WindowsFilesTest says "
                  "what a move there gives";
}
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "ContentHash.h"
#include "IntentRecord.h"
#include "Env.h"
#include "PairCheck.h"
#include "Replacement.h"
#include "Restructure.h"
#include "support/RunFixture.h"

namespace {

namespace fs = std::filesystem;

// The home trash of this test process.
std::string HomeTrash() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash"; }

// Every file in a folder of the trash, by name.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

// The description the trash keeps of a file that came from place (an absolute path, written
// as it is percent-encoded), deleted at some moment.
std::regex DescriptionOf(const std::string& encodedPlace) {
  return std::regex("\\[Trash Info\\]\nPath=" + encodedPlace +
                    "\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
}

std::string Canonical(const std::string& path) { return fs::canonical(path).string(); }

class TrashTest : public CliPairTest {
 protected:
  void SetUp() override { fs::remove_all(HomeTrash()); }

  // The index of a small map, with the data of a larger one that shares its first blocks.
  static PairFixture MismatchedPair() {
    PairFixture small(kEntryCount);
    for (uint32_t n = 0; n < 50; ++n) small.SetEntry(n, small.AddBlock(100), 100);
    // The larger map's blocks, which this index does not name.
    for (uint32_t n = 0; n < 80; ++n) small.AddBlock(100);
    return small;
  }
};

// A Fix of the index of one map with the data of another: the check says what would go, and
// after the Fix with the trash, both old files lie in the trash, byte for byte, described with
// the places they came from; moved back, they are the pair as it was.
TEST_F(TrashTest, AMismatchedPairFixedByMistakeIsRestoredFromTheTrash) {
  const PairFixture pair = MismatchedPair();
  const StaticsPaths paths = Write(pair);
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);

  const CliResult check = Cli("--check Statics0.mul Staidx0.mul");
  EXPECT_EQ(check.Status, 3);
  EXPECT_NE(check.Out.find("Bytes a Fix would discard                            8000  (61.5% "
                           "of the data)\n"),
            std::string::npos)
      << check.Out;
  const CliResult json = Cli("--check --json Statics0.mul Staidx0.mul");
  EXPECT_NE(json.Out.find("  \"discarded_bytes\": 8000,\n  \"discarded_share\": 0.615385,\n"),
            std::string::npos)
      << json.Out;

  const CliResult fix = Cli("--trash Statics0.mul Staidx0.mul");
  EXPECT_EQ(fix.Status, 0) << fix.Err;
  EXPECT_EQ(fix.Out, "Restructure..... please wait.\nReady\n" +
                         ReclaimedLine(pair, kEntryCount, true) + "\n");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  // Nothing of the run is left beside the pair.
  EXPECT_FALSE(fs::exists(dir_.File("Statics0.org")));
  EXPECT_FALSE(fs::exists(NamesOfPair(paths).Record));

  const auto files = FilesIn(HomeTrash() + "/files");
  const auto info = FilesIn(HomeTrash() + "/info");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.at("Statics0.mul") == pair.Data);
  EXPECT_TRUE(files.at("Staidx0.mul") == pair.Index);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_TRUE(std::regex_match(info.at("Statics0.mul.trashinfo"),
                               DescriptionOf(Canonical(dir_.Path()) + "/Statics0.mul")))
      << info.at("Statics0.mul.trashinfo");
  EXPECT_TRUE(std::regex_match(info.at("Staidx0.mul.trashinfo"),
                               DescriptionOf(Canonical(dir_.Path()) + "/Staidx0.mul")))
      << info.at("Staidx0.mul.trashinfo");
  struct stat st;
  ASSERT_EQ(::stat((HomeTrash() + "/info/Statics0.mul.trashinfo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Restored as a file manager restores them: each moved back to the place its description
  // names.
  for (const char* name : {"Statics0.mul", "Staidx0.mul"}) {
    fs::rename(HomeTrash() + "/files/" + name, dir_.File(name));
    fs::remove(HomeTrash() + "/info/" + std::string(name) + ".trashinfo");
  }
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
}

// A second Fix of the pair finds the names taken in the trash: each file gets the next
// free name, with its own description, and neither earlier file is touched. Places that are
// no plain text are percent-encoded in the description.
TEST_F(TrashTest, EachFileGetsANameOfItsOwnAndItsPlaceEncoded) {
  struct Case {
    const char* Folder;
    const char* DataName;
    const char* EncodedFolder;
    const char* EncodedData;
  };
  const Case cases[] = {
      {"maps", "Statics0.mul", "maps", "Statics0.mul"},
      {"my maps", "Statics0 \xc3\xbc%.mul", "my%20maps", "Statics0%20%C3%BC%25.mul"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder);
    fs::remove_all(HomeTrash());
    const std::string folder = dir_.File(c.Folder);
    fs::create_directory(folder);
    const PairFixture first = MismatchedPair();
    const PairFixture second = [] {
      PairFixture pair = MismatchedPair();
      pair.AddData("another map's tail");
      return pair;
    }();
    const StaticsPaths paths{folder + "/" + c.DataName, folder + "/Staidx0.mul"};
    RunOptions options;
    options.Trash = true;
    for (const PairFixture* pair : {&first, &second}) {
      WriteBytes(paths.DataPath, pair->Data);
      WriteBytes(paths.IndexPath, pair->Index);
      RecordingObserver observer;
      const RunResult result = Restructure(paths, observer, Env::Default(), options);
      EXPECT_EQ(observer.LastStatus(), "Ready");
      EXPECT_FALSE(result.RemovedForWantOfATrash);
    }
    const auto files = FilesIn(HomeTrash() + "/files");
    const auto info = FilesIn(HomeTrash() + "/info");
    const std::string data = c.DataName;
    const std::string dot = data.substr(data.rfind('.'));
    const std::string secondData = data.substr(0, data.size() - dot.size()) + ".2" + dot;
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files.at(data) == first.Data);
    EXPECT_TRUE(files.at(secondData) == second.Data);
    EXPECT_TRUE(files.at("Staidx0.mul") == first.Index);
    EXPECT_TRUE(files.at("Staidx0.2.mul") == second.Index);
    const std::string place = Canonical(dir_.Path()) + "/" + c.EncodedFolder + "/";
    for (const std::string& name : {data, secondData}) {
      ASSERT_EQ(info.count(name + ".trashinfo"), 1u) << name;
      EXPECT_TRUE(
          std::regex_match(info.at(name + ".trashinfo"), DescriptionOf(place + c.EncodedData)))
          << info.at(name + ".trashinfo");
    }
  }
}

// A drive with no trash this user may use (here a home trash that is a file): the old pair is
// removed, as without the trash, and the status after "Ready" says so, once.
TEST_F(TrashTest, WithoutATrashTheOldPairIsRemovedAndTheRunSaysSo) {
  fs::create_directories(fs::path(HomeTrash()).parent_path());
  WriteBytes(HomeTrash(), "no folder");
  const PairFixture pair = MismatchedPair();
  const StaticsPaths paths = Write(pair);

  const CliResult fix = Cli("--trash Statics0.mul Staidx0.mul");

  EXPECT_EQ(fix.Status, 0) << fix.Err;
  EXPECT_EQ(fix.Out,
            "Restructure..... please wait.\n"
            "Ready. The old pair was removed, not moved to the trash: there is no trash "
            "on its drive that this user may use\n" +
                ReclaimedLine(pair) + "\n");
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_EQ(FilesIn(dir_.Path()).size(), 4u);  // the pair, and the tool's output files
  EXPECT_EQ(ReadBytes(HomeTrash()), "no folder");
}

// A cut right before the old pair went to the trash, or after it was there, leaves a record
// that says the run moves its old pair to the trash: the next Fix, even one not asked for the
// trash, moves what is left of the old pair there, and removes nothing else of it.
TEST_F(TrashTest, TheNextFixFinishesTheMoveToTheTrash) {
  const PairFixture pair = MismatchedPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
  struct Case {
    const char* Name;
    FixStep Step;
    bool DataLeft, IndexLeft;  // still under their work names
  };
  const Case cases[] = {
      {"cut before the moves", FixStep::kSwapped, true, true},
      {"cut between the two moves", FixStep::kSwapped, false, true},
      {"cut after the moves", FixStep::kTrashed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(HomeTrash());
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    WriteBytes(paths.DataPath, normal.Data);
    WriteBytes(paths.IndexPath, normal.Index);
    if (c.DataLeft) WriteBytes(dir_.File("Statics0.org"), pair.Data);
    if (c.IndexLeft) WriteBytes(dir_.File("Staidx0.org"), pair.Index);
    IntentRecord record = KnownRecord(c.Step, "Statics0.mul", "Staidx0.mul", pair, normal);
    record.ToTrash = true;
    Journal(NamesOfPair(paths).Record, record, Env::Default());

    const CliResult fix = Cli("Statics0.mul Staidx0.mul");

    EXPECT_EQ(fix.Status, 0) << fix.Out << fix.Err;
    EXPECT_TRUE(EndsReady(fix.Out)) << fix.Out;
    if (c.DataLeft || c.IndexLeft) {
      EXPECT_NE(fix.Out.find("; the old pair is in the trash\n"), std::string::npos) << fix.Out;
    }
    EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
    EXPECT_FALSE(fs::exists(dir_.File("Statics0.org")));
    EXPECT_FALSE(fs::exists(dir_.File("Staidx0.org")));
    EXPECT_FALSE(fs::exists(NamesOfPair(paths).Record));
    const auto files = FilesIn(HomeTrash() + "/files");
    EXPECT_EQ(files.count("Statics0.mul"), c.DataLeft ? 1u : 0u);
    EXPECT_EQ(files.count("Staidx0.mul"), c.IndexLeft ? 1u : 0u);
    if (c.DataLeft) {
      EXPECT_TRUE(files.at("Statics0.mul") == pair.Data);
    }
    if (c.IndexLeft) {
      EXPECT_TRUE(files.at("Staidx0.mul") == pair.Index);
    }
  }
}

}  // namespace
#endif
