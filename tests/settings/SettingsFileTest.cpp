/*
 * Drives SettingsFile through SavePath and LoadPath and compares the results with the exact bytes
 * on disk. The default object works on tarnwick.ini by a relative name, so each test gets its own
 * working directory from the fixture. Several tests change the file or the directory between
 * calls, because the object must hold no values of its own and go to the file each time.
 */
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Exception.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Each test runs in a fresh working directory, as the program does.
class SettingsFileTest : public testing::Test {
 protected:
  // Must be declared before cwd_: members are initialized in order of declaration, and cwd_ takes
  // its path from here. They are destroyed in reverse, so cwd_ goes while the directory still
  // exists.
  TempDir dir_;
  WorkingDirectory cwd_{dir_.Path()};
};

TEST_F(SettingsFileTest, CreatingAndLoadingTouchNoFile) {
  SettingsFile settings;
  EXPECT_EQ(settings.LoadPath("Statics0"), "");
  EXPECT_EQ(settings.LoadPath("Staidx0"), "");
  // A load that finds no file returns "" and must not create one either.
  EXPECT_EQ(SnapshotOf(dir_.Path()), Entries{});
}

TEST_F(SettingsFileTest, FirstSaveCreatesFileAndLoadReadsIt) {
  SettingsFile settings;
  settings.SavePath("Statics0", "/g/Statics0.mul");
  settings.SavePath("Staidx0", "/g/Staidx0.mul");

  const std::string eol = kNewFileLineEnd;
  // The first save creates the section, and the second adds its key to that same section instead
  // of writing another [Custom].
  EXPECT_EQ(SnapshotOf(dir_.Path()),
            (Entries{{"tarnwick.ini", "[Custom]" + eol + "Statics0=/g/Statics0.mul" + eol +
                                          "Staidx0=/g/Staidx0.mul" + eol}}));
  // A second object, as at the next start, sees the same values.
  EXPECT_EQ(SettingsFile().LoadPath("Statics0"), "/g/Statics0.mul");
  EXPECT_EQ(SettingsFile().LoadPath("Staidx0"), "/g/Staidx0.mul");
}

TEST_F(SettingsFileTest, EachCallSeesTheFileOfThatMoment) {
  SettingsFile settings;
  settings.SavePath("Statics0", "a");
  WriteBytes("tarnwick.ini", "[Custom]\nStatics0=changed by hand\n");
  EXPECT_EQ(settings.LoadPath("Statics0"), "changed by hand");
  // A copy kept from the first save would put Statics0=a back here. The new line ends in LF on
  // every platform, since the file already has line ends of its own.
  settings.SavePath("Staidx0", "b");
  EXPECT_EQ(ReadBytes("tarnwick.ini"), "[Custom]\nStatics0=changed by hand\nStaidx0=b\n");
}

// The load writes each value back; a file written by hand stays byte for byte.
TEST_F(SettingsFileTest, SavingLoadedValuesKeepsHandWrittenFile) {
  const std::string file =
      "; Tarnwick\r\n[custom]\r\nStaidx0 = \"/g/Staidx0.mul\"\r\nstatics0=/g/Statics0.mul\r\n";
  WriteBytes("tarnwick.ini", file);
  SettingsFile settings;
  // The loaded value equals the one in the file, so nothing is written, although the section and
  // key are spelled in another case.
  settings.SavePath("Statics0", settings.LoadPath("Statics0"));
  EXPECT_EQ(ReadBytes("tarnwick.ini"), file);
  // The quotes do not come back, so this line is rewritten without them.
  settings.SavePath("Staidx0", settings.LoadPath("Staidx0"));
  // The blanks around the equals sign go with the quotes, but the CRLF ends, the spelling of the
  // names and the other lines stay.
  EXPECT_EQ(ReadBytes("tarnwick.ini"),
            "; Tarnwick\r\n[custom]\r\nStaidx0=/g/Staidx0.mul\r\nstatics0=/g/Statics0.mul\r\n");
}

TEST_F(SettingsFileTest, LongValueLoadsCutAndIsSavedCut) {
  // 1 + 2999 = 3000 bytes, above the limit of 2047 for a loaded value.
  const std::string longPath = "/" + std::string(2999, 'd');
  WriteBytes("tarnwick.ini", "[Custom]\nStatics0=" + longPath + "\n");
  SettingsFile settings;
  const std::string loaded = settings.LoadPath("Statics0");
  EXPECT_EQ(loaded, longPath.substr(0, 2047));
  settings.SavePath("Statics0", loaded);
  // The cut value differs from the 3000 bytes in the file, so this save does not count as
  // unchanged and the line shrinks to the 2047 bytes that were loaded.
  EXPECT_EQ(ReadBytes("tarnwick.ini"), "[Custom]\nStatics0=" + longPath.substr(0, 2047) + "\n");
}

TEST_F(SettingsFileTest, FollowsTheWorkingDirectoryOfEachCall) {
  // Created before the directory changes, so a path resolved in the constructor would still lead
  // to dir_ and fail the checks below.
  SettingsFile settings;
  TempDir other;
  WriteBytes(other.File("tarnwick.ini"), "[Custom]\nStatics0=other\n");
  WorkingDirectory inOther(other.Path());

  EXPECT_EQ(settings.LoadPath("Statics0"), "other");
  settings.SavePath("Staidx0", "x");

  EXPECT_EQ(ReadBytes(other.File("tarnwick.ini")), "[Custom]\nStatics0=other\nStaidx0=x\n");
  EXPECT_EQ(SnapshotOf(dir_.Path()), Entries{});
}

TEST_F(SettingsFileTest, FailedSaveRaisesTextWithFileNameAsGiven) {
  WriteBytes("tarnwick.ini", "[Custom]\nStatics0=old\n");
  std::filesystem::permissions("tarnwick.ini", std::filesystem::perms::owner_read);
  SettingsFile settings;

  for (int attempt = 0; attempt < 2; ++attempt) {  // every further change fails again
    try {
      settings.SavePath("Statics0", "new");
      ADD_FAILURE() << "the save succeeded";
    } catch (const Exception& e) {
      // The message carries the relative name the object was given, not a full path.
      EXPECT_EQ(e.Message(), "Unable to write to " + DefaultSettingsFileName());
    }
  }
  // The refused saves left the old value in place, and the file can still be read.
  EXPECT_EQ(settings.LoadPath("Statics0"), "old");

  SettingsFile elsewhere("missing/tarnwick.ini");
  try {
    elsewhere.SavePath("Staidx0", "x");
    ADD_FAILURE() << "the save succeeded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to missing/tarnwick.ini");
  }
}

}  // namespace
