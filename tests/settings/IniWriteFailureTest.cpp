#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "DirectoryState.h"
#include "FaultEnv.h"
#include "platform/Exception.h"
#include "platform/ini/IniFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "; kept\r\n[Custom]\r\nStatics0=old\r\n";

// Expects WriteString to raise the write failure and leave dir as it was.
void ExpectFailedWrite(TIniFile& ini, const TempDir& dir) {
  const auto before = SnapshotOf(dir.Path());
  try {
    ini.WriteString("Custom", "Statics0", "new");
    ADD_FAILURE() << "the write succeeded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + ini.FileName());
  }
  EXPECT_EQ(SnapshotOf(dir.Path()), before);
}

struct PlaceCase {
  const char* name;
  // Prepares dir and returns the settings file's name in it.
  std::function<std::string(const TempDir&)> prepare;
};

void SetMode(const std::string& path, unsigned mode) {
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Each holds for root too: the rules go by mode bits, not by access rights.
const PlaceCase kPlaceCases[] = {
    {"ReadOnlyFile",
     [](const TempDir& dir) {
       WriteBytes(dir.File("tarnwick.ini"), kOld);
       SetMode(dir.File("tarnwick.ini"), 0444);
       return dir.File("tarnwick.ini");
     }},
    {"FileWithoutAnyModeBits",
     [](const TempDir& dir) {
       WriteBytes(dir.File("tarnwick.ini"), kOld);
       SetMode(dir.File("tarnwick.ini"), 0);
       return dir.File("tarnwick.ini");
     }},
    {"DirectoryInPlaceOfFile",
     [](const TempDir& dir) {
       fs::create_directory(dir.File("tarnwick.ini"));
       WriteBytes(dir.File("tarnwick.ini/inner"), kOld);
       return dir.File("tarnwick.ini");
     }},
    {"MissingDirectory", [](const TempDir& dir) { return dir.File("missing/tarnwick.ini"); }},
    {"FileInPlaceOfDirectory",
     [](const TempDir& dir) {
       WriteBytes(dir.File("sub"), kOld);
       return dir.File("sub/tarnwick.ini");
     }},
    {"ReadOnlyDirectoryWithoutFile",
     [](const TempDir& dir) {
       fs::create_directory(dir.File("sub"));
       SetMode(dir.File("sub"), 0555);
       return dir.File("sub/tarnwick.ini");
     }},
    {"ReadOnlyDirectoryWithWritableFile",
     [](const TempDir& dir) {
       fs::create_directory(dir.File("sub"));
       WriteBytes(dir.File("sub/tarnwick.ini"), kOld);
       SetMode(dir.File("sub"), 0555);
       return dir.File("sub/tarnwick.ini");
     }},
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class IniWritePlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(IniWritePlace, FailsAndChangesNothing) {
  TempDir dir;
  TIniFile ini(GetParam().prepare(dir));
  ExpectFailedWrite(ini, dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWritePlace, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The read-only file fails even when the write would change nothing: every
// write to it is refused, as the attribute says.
TEST(IniWriteReadOnly, FailsAlsoForUnchangedValue) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\nStatics0=new\n");
  SetMode(file, 0444);
  TIniFile ini(file);
  ExpectFailedWrite(ini, dir);
}

// A fault at any step before the rename leaves the old file whole and no
// temporary file behind.
class IniWriteFault : public testing::TestWithParam<Fault> {};

TEST_P(IniWriteFault, KeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, kOld);
  FaultEnv env(GetParam());
  TIniFile ini(file, env);
  ExpectFailedWrite(ini, dir);
}

// A new file keeps the mode it is created with, so no mode is set for it.
class IniWriteFaultNewFile : public testing::TestWithParam<Fault> {};

TEST_P(IniWriteFaultNewFile, NewFileIsNotCreated) {
  TempDir dir;
  FaultEnv env(GetParam());
  TIniFile ini(dir.File("tarnwick.ini"), env);
  ExpectFailedWrite(ini, dir);
  EXPECT_FALSE(PathExists(ini.FileName()));
}

std::string FaultName(const testing::TestParamInfo<Fault>& info) { return NameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Steps, IniWriteFault,
                         testing::Values(Fault::kCreateOutput, Fault::kAppend, Fault::kSync,
                                         Fault::kClose, Fault::kSetFileMode, Fault::kRenameFile),
                         FaultName);
INSTANTIATE_TEST_SUITE_P(Steps, IniWriteFaultNewFile,
                         testing::Values(Fault::kCreateOutput, Fault::kAppend, Fault::kSync,
                                         Fault::kClose, Fault::kRenameFile),
                         FaultName);

// Once the rename is done the new content is in place; a directory that
// cannot be synced does not turn that into a failure.
TEST(IniWriteFaultAfterRename, DirectorySyncFailureKeepsNewContent) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, kOld);
  FaultEnv env(Fault::kSyncDirectory);

  TIniFile(file, env).WriteString("Custom", "Statics0", "new");

  EXPECT_EQ(SnapshotOf(dir.Path()),
            (std::map<std::string, std::string>{
                {"tarnwick.ini", "; kept\r\n[Custom]\r\nStatics0=new\r\n"}}));
}

}  // namespace
