#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Exception.h"
#include "IniFile.h"
#include "Utf16Bytes.h"
#include "support/ChildProcess.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "; kept\r\n[Custom]\r\nStatics0=old\r\n";

// Expects WriteString to raise the write failure and leave dir as it was.
void ExpectFailedWrite(IniFile& ini, const TempDir& dir) {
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
  const char* Name;
  // Prepares dir and returns the settings file's name in it.
  std::function<std::string(const TempDir&)> Prepare;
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

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.Name; }

class IniWritePlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(IniWritePlace, FailsAndChangesNothing) {
  if (std::string(GetParam().Name).starts_with("ReadOnlyDirectory")) {
    SKIP_ON_WINDOWS("a directory's read-only attribute keeps nobody from writing in it there");
  }
  TempDir dir;
  IniFile ini(GetParam().Prepare(dir));
  ExpectFailedWrite(ini, dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWritePlace, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The read-only file fails even when the write would change nothing: every
// write to it is refused, as the attribute says.
TEST(IniWriteReadOnly, FailsAlsoForUnchangedValue) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\nStatics0=new\n");
  SetMode(file, 0444);
  IniFile ini(file);
  ExpectFailedWrite(ini, dir);
}

// A UTF-16 file whose units 8 bits cannot carry back would lose them in a rewrite: it is
// left alone, and the write fails.
TEST(IniWriteUtf16, UnitsThatCannotComeBackFailTheWrite) {
  const std::string kFiles[] = {
      Utf16File(u"; \xD800 stray\r\n[Custom]\r\nStatics0=old\r\n"),
      Utf16File(u"; \xDCC3\xDCA9 two escapes that read as one character\r\n[Custom]\r\n"),
      Utf16File(u"[Custom]\r\nStatics0=old\r\n") + "\x0D",
  };
  for (const std::string& content : kFiles) {
    SCOPED_TRACE(testing::PrintToString(content));
    TempDir dir;
    WriteBytes(dir.File("tarnwick.ini"), content);
    IniFile ini(dir.File("tarnwick.ini"));
    ExpectFailedWrite(ini, dir);
  }
}

}  // namespace

#ifndef _WIN32
namespace {

// A settings file the user may write but not read (mode 0200, the user's own): its other keys
// cannot be known, so it is never replaced by a file with only the new key. Root reads any
// file, so the write runs as nobody when the tests run as root.
TEST(IniWriteUnreadable, AFileThatCannotBeReadIsNotReplaced) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, kOld);
  const bool root = ::getuid() == 0;
  if (root) {
    fs::permissions(dir.Path(), fs::perms::all);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  SetMode(file, 0200);
  const auto before = SnapshotOf(dir.Path());
  ChildProcess child([&](int) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 125;
    }
    if (::access(file.c_str(), R_OK) == 0) return 124;  // still readable: proves nothing
    try {
      IniFile(file).WriteString("Custom", "Staidx0", "new");
    } catch (const Exception& e) {
      return e.Message() == "Unable to write to " + file ? 0 : 2;
    }
    return 1;
  });
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SnapshotOf(dir.Path()), before);
}

}  // namespace
#endif
