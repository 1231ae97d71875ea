#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Exception.h"
#include "IniFile.h"
#include "Utf16Bytes.h"
#include "support/DirectoryState.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

using namespace std::string_literals;

struct WriteCase {
  const char* Name;
  std::optional<std::string> Before;  // nothing: no file yet
  std::string Key;
  std::string Value;
  std::string After;
};

// A file without a line end yet gets the platform's own; every other keeps the one it has.
const std::string kNew = kNewFileLineEnd;

const WriteCase kWriteCases[] = {
    {"NewFileUsesPlatformLineEnd", std::nullopt, "Statics0", "/data/Statics0.mul",
     "[Custom]" + kNew + "Statics0=/data/Statics0.mul" + kNew},
    {"NewFileEmptyValue", std::nullopt, "Staidx0", "", "[Custom]" + kNew + "Staidx0=" + kNew},
    {"EmptyExistingFile", "", "Statics0", "v", "[Custom]" + kNew + "Statics0=v" + kNew},
    {"ExistingLfFileKeepsLf", "[Custom]\n", "Statics0", "v", "[Custom]\nStatics0=v\n"},
    {"LastLineWithoutEndGetsPlatformLineEnd", "; c", "Statics0", "v",
     "; c" + kNew + "[Custom]" + kNew + "Statics0=v" + kNew},
    {"UpdateInPlaceKeepsEverythingElse",
     "; top\r\n[Other]\r\nStatics0=keep\r\n\r\n[Custom]\r\n; paths\r\n  Statics0 = old ; x\r\n"
     "Staidx0=i\r\n\r\n[Last]\r\nZ=9",
     "Statics0", "new",
     "; top\r\n[Other]\r\nStatics0=keep\r\n\r\n[Custom]\r\n; paths\r\nStatics0=new\r\n"
     "Staidx0=i\r\n\r\n[Last]\r\nZ=9"},
    {"UpdateKeepsNameAsSpelled", "[custom]\nSTATICS0=a\n", "Statics0", "b",
     "[custom]\nSTATICS0=b\n"},
    {"UpdateFirstDuplicateOnly", "[Custom]\nStatics0=1\nStatics0=2\n", "Statics0", "3",
     "[Custom]\nStatics0=3\nStatics0=2\n"},
    {"UpdateToEmptyKeepsKey", "[Custom]\nStatics0=a\nStaidx0=b\n", "Statics0", "",
     "[Custom]\nStatics0=\nStaidx0=b\n"},
    {"ValueWrittenExactly", "[Custom]\nStatics0=a\n", "Statics0", " \"q\" ; x=y ",
     "[Custom]\nStatics0= \"q\" ; x=y \n"},
    {"NewKeyAtEndOfSection", "[Custom]\nStatics0=a\n; note\n\n[Other]\nX=1\n", "Staidx0", "i",
     "[Custom]\nStatics0=a\nStaidx0=i\n; note\n\n[Other]\nX=1\n"},
    {"NewKeyInEmptySection", "[Other]\nX=1\n[ custom ]\n\n[Next]\n", "Staidx0", "i",
     "[Other]\nX=1\n[ custom ]\nStaidx0=i\n\n[Next]\n"},
    {"NewKeyAfterLastLineWithoutEnd", "[Custom]\r\nStatics0=a", "Staidx0", "i",
     "[Custom]\r\nStatics0=a\r\nStaidx0=i\r\n"},
    {"NewKeyUsesCrLines", "[Custom]\rStatics0=a\r", "Staidx0", "i",
     "[Custom]\rStatics0=a\rStaidx0=i\r"},
    {"NewKeyGoesToFirstDuplicateSection", "[Custom]\nA=1\n[Custom]\nStatics0=old\n", "Statics0",
     "new", "[Custom]\nA=1\nStatics0=new\n[Custom]\nStatics0=old\n"},
    {"NewSectionAtEnd", "[Other]\nX=1\n\n", "Statics0", "v",
     "[Other]\nX=1\n\n[Custom]\nStatics0=v\n"},
    {"NewSectionAfterLastLineWithoutEnd", "[Other]\r\nX=1", "Statics0", "v",
     "[Other]\r\nX=1\r\n[Custom]\r\nStatics0=v\r\n"},
    {"KeyOfOtherSectionUntouched", "[Other]\nStatics0=o\n", "Statics0", "v",
     "[Other]\nStatics0=o\n[Custom]\nStatics0=v\n"},
    {"BytesThatAreNotUtf8", "[Custom]\nStatics0=a\n", "Statics0", "C:\\M\xFCll\xC3",
     "[Custom]\nStatics0=C:\\M\xFCll\xC3\n"},
    // A line break would end the line and start another, read as a key of its own.
    {"ValueCutAtLf", "[Custom]\nStaidx0=a\n", "Staidx0", "abc\nStatics0=INJECTED",
     "[Custom]\nStaidx0=abc\n"},
    {"ValueCutAtCr", std::nullopt, "Staidx0", "/g/Staidx0.mul\r\n",
     "[Custom]" + kNew + "Staidx0=/g/Staidx0.mul" + kNew},
    {"ValueCutAtNul", std::nullopt, "Staidx0", "ab\0cd"s, "[Custom]" + kNew + "Staidx0=ab" + kNew},
    {"ValueThatIsOnlyALineBreak", "[Custom]\nStaidx0=a\n", "Staidx0", "\n", "[Custom]\nStaidx0=\n"},
    {"KeyLineWithoutEqualsReplaced", "[Custom]\nStatics0\nStatics0=real\n", "Statics0", "v",
     "[Custom]\nStatics0=v\nStatics0=real\n"},
    {"Utf8MarkKept", "\xEF\xBB\xBF[Custom]\r\nStatics0=a\r\n", "Statics0", "b",
     "\xEF\xBB\xBF[Custom]\r\nStatics0=b\r\n"},
    {"Utf8MarkKeptWithNewSection", "\xEF\xBB\xBF; c\n", "Statics0", "v",
     "\xEF\xBB\xBF; c\n[Custom]\nStatics0=v\n"},
    {"Utf16FileStaysUtf16", Utf16File(u"; M\u00FCll \U0001F600\r\n[Custom]\r\nStatics0=old\r\n"),
     "Statics0", "new", Utf16File(u"; M\u00FCll \U0001F600\r\n[Custom]\r\nStatics0=new\r\n")},
    {"Utf16FileNewKeyWithAnyBytes", Utf16File(u"[Custom]\r\nStatics0=a\r\n"), "Staidx0",
     "M\xFCll \xC3\xA9", Utf16File(u"[Custom]\r\nStatics0=a\r\nStaidx0=M\xDCFCll \u00E9\r\n")},
    {"Utf16FileNewSection", Utf16File(u""), "Statics0", "v",
#ifdef _WIN32
     Utf16File(u"[Custom]\r\nStatics0=v\r\n")},
#else
     Utf16File(u"[Custom]\nStatics0=v\n")},
#endif
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.Name; }

class IniWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, WritesExactBytes) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  if (c.Before) WriteBytes(file, *c.Before);

  IniFile(file).WriteString("Custom", c.Key, c.Value);

  EXPECT_EQ(ReadBytes(file), c.After);
  // Nothing is left beside the file.
  EXPECT_EQ(SnapshotOf(dir.Path()),
            (std::map<std::string, std::string>{{"tarnwick.ini", c.After}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWrite, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The umask must not narrow the mode of a file that is rewritten.
class IniWriteMode : public testing::TestWithParam<unsigned> {};

TEST_P(IniWriteMode, KeepsModeOfOldFile) {
  SKIP_ON_WINDOWS("no permission bits there, only the read-only attribute");
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\nStatics0=a\n");
  std::filesystem::permissions(file, static_cast<std::filesystem::perms>(GetParam()));

  IniFile(file).WriteString("Custom", "Statics0", "b");

  EXPECT_EQ(ReadBytes(file), "[Custom]\nStatics0=b\n");
  EXPECT_EQ(ModeOf(file), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, IniWriteMode, testing::Values(0600u, 0666u, 0604u, 0640u));

// A value that is already there, as read, leaves the file alone: hand-made spacing, a value cut
// at a NUL, blanks of every kind, and the file's form stay byte for byte.
TEST(IniWriteUnchanged, SameValueLeavesHandWrittenLineAlone) {
  const std::string kFiles[] = {
      "[Custom]\r\nStatics0=v\r\n",
      "[Custom]\n  Statics0 =  v  \n",
      "; x\n[ custom ]\n\v\x1aSTATICS0\f=\tv\x1a\n",
      "[Custom]\nStatics0=v\0old rest\n"s,
      "\xEF\xBB\xBF[Custom]\nStatics0= v\n",
      Utf16File(u"[Custom]\r\n Statics0 = v \r\n"),
  };
  for (const std::string& content : kFiles) {
    SCOPED_TRACE(testing::PrintToString(content));
    TempDir dir;
    const std::string file = dir.File("tarnwick.ini");
    WriteBytes(file, content);
    FaultInjectionEnv env(Env::Default());

    IniFile(file, env).WriteString("Custom", "Statics0", "v");

    EXPECT_EQ(env.Count(FaultOp::kCreate), 0);
    EXPECT_EQ(SnapshotOf(dir.Path()),
              (std::map<std::string, std::string>{{"tarnwick.ini", content}}));
  }
}

// A write that died midway leaves its temporary file; it must not decide the
// new file's mode or block the next write, and it is not the program's to remove.
TEST(IniWriteLeftover, StaleTemporaryFileNeitherBlocksNorDecides) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  const std::string temp = file + ".tmp";
  WriteBytes(temp, "[Custom]\nStatics0=half");
  std::filesystem::permissions(temp, std::filesystem::perms::owner_read);

  IniFile ini(file);
  ini.WriteString("Custom", "Statics0", "a");
  ini.WriteString("Custom", "Staidx0", "b");

  EXPECT_EQ(SnapshotOf(dir.Path()),
            (std::map<std::string, std::string>{
                {"tarnwick.ini", "[Custom]" + kNew + "Statics0=a" + kNew + "Staidx0=b" + kNew},
                {"tarnwick.ini.tmp", "[Custom]\nStatics0=half"}}));
  EXPECT_NE(ModeOf(file) & 0200u, 0u);
}

TEST(IniWriteRoundTrip, ReadsBackWhatWasWritten) {
  TempDir dir;
  IniFile ini(dir.File("tarnwick.ini"));
  ini.WriteString("Custom", "Statics0", "/a b/Statics0.mul");
  ini.WriteString("custom", "staidx0", "C:\\x=y\\Staidx0.mul");
  ini.WriteString("Custom", "Statics0", "/c/Statics0.mul");

  EXPECT_EQ(ini.ReadString("Custom", "Statics0", "-"), "/c/Statics0.mul");
  EXPECT_EQ(ini.ReadString("Custom", "Staidx0", "-"), "C:\\x=y\\Staidx0.mul");
  EXPECT_EQ(ReadBytes(ini.FileName()), "[Custom]" + kNew + "Statics0=/c/Statics0.mul" + kNew +
                                           "staidx0=C:\\x=y\\Staidx0.mul" + kNew);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A settings file that is a symbolic link stays one: the file it names is written, replaced
// beside itself, and the link still points there.
TEST(IniWriteLink, WritesTheFileTheLinkNames) {
  SKIP_ON_WINDOWS("a symbolic link needs a privilege there, and Wine shows a POSIX one as a file");
  struct Case {
    const char* Name;
    // Makes dir/tarnwick.ini a link; returns the path of the file it finally names.
    std::function<std::string(const TempDir&)> Link;
  };
  const Case cases[] = {
      {"relative",
       [](const TempDir& dir) {
         fs::create_directory(dir.File("real"));
         WriteBytes(dir.File("real/target.ini"), "; mine\n[Custom]\nStatics0=old\n");
         fs::create_symlink("real/target.ini", dir.File("tarnwick.ini"));
         return dir.File("real/target.ini");
       }},
      {"chain of links, the last one absolute",
       [](const TempDir& dir) {
         fs::create_directory(dir.File("real"));
         WriteBytes(dir.File("real/target.ini"), "; mine\n[Custom]\nStatics0=old\n");
         fs::create_symlink(dir.File("real/target.ini"), dir.File("real/second"));
         fs::create_symlink("real/second", dir.File("tarnwick.ini"));
         return dir.File("real/target.ini");
       }},
      {"to a file not there yet",
       [](const TempDir& dir) {
         fs::create_directory(dir.File("real"));
         fs::create_symlink("real/new.ini", dir.File("tarnwick.ini"));
         return dir.File("real/new.ini");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string target = c.Link(dir);
    const fs::path linkTarget = fs::read_symlink(dir.File("tarnwick.ini"));
    const bool existed = PathExists(target);
    fs::permissions(dir.File("real"), fs::perms(0755));
    if (existed) fs::permissions(target, fs::perms(0640));

    IniFile(dir.File("tarnwick.ini")).WriteString("Custom", "Statics0", "new");

    ASSERT_TRUE(fs::is_symlink(dir.File("tarnwick.ini")));
    EXPECT_EQ(fs::read_symlink(dir.File("tarnwick.ini")), linkTarget);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadBytes(target),
              existed ? "; mine\n[Custom]\nStatics0=new\n" : "[Custom]\nStatics0=new\n");
    if (existed) {
      EXPECT_EQ(ModeOf(target), 0640u);
    }
    EXPECT_EQ(IniFile(dir.File("tarnwick.ini")).ReadString("Custom", "Statics0", ""), "new");
    // Nothing stays beside the target or the link.
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, c.Name[0] == 'c' ? 4u : 3u);
  }
}

TEST(IniWriteLink, ALoopOfLinksFailsAndChangesNothing) {
  SKIP_ON_WINDOWS("a symbolic link needs a privilege there, and Wine shows a POSIX one as a file");
  TempDir dir;
  fs::create_symlink("b.ini", dir.File("tarnwick.ini"));
  fs::create_symlink("tarnwick.ini", dir.File("b.ini"));
  try {
    IniFile(dir.File("tarnwick.ini")).WriteString("Custom", "Statics0", "v");
    ADD_FAILURE() << "the write succeeded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + dir.File("tarnwick.ini"));
  }
  EXPECT_TRUE(fs::is_symlink(dir.File("tarnwick.ini")));
  EXPECT_TRUE(fs::is_symlink(dir.File("b.ini")));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

}  // namespace
