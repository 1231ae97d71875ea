#include <gtest/gtest.h>

#include "PathText.h"

#include <set>
#include <string>

namespace {

struct PathCase {
  const char* Path;
  const char* Directory;
  const char* BaseName;
};

TEST(PathTextTest, WindowsPathsSplitAtEitherSeparatorAfterTheirRoot) {
  const PathCase cases[] = {
      {"Statics0.mul", ".", "Statics0.mul"},
      {"C:\\game\\Statics0.mul", "C:\\game", "Statics0.mul"},
      {"C:/game/Statics0.mul", "C:/game", "Statics0.mul"},
      {"C:\\game/sub\\Statics0.mul", "C:\\game/sub", "Statics0.mul"},
      {"game\\Statics0.mul", "game", "Statics0.mul"},
      {"C:\\Statics0.mul", "C:\\", "Statics0.mul"},
      {"C:/Statics0.mul", "C:/", "Statics0.mul"},
      // Relative to drive C's current directory: the directory is that one.
      {"C:Statics0.mul", "C:", "Statics0.mul"},
      {"c:sub\\Statics0.mul", "c:sub", "Statics0.mul"},
      {"\\Statics0.mul", "\\", "Statics0.mul"},
      {"/Statics0.mul", "/", "Statics0.mul"},
      {"\\\\server\\share\\Statics0.mul", "\\\\server\\share\\", "Statics0.mul"},
      {"\\\\server\\share\\game\\Statics0.mul", "\\\\server\\share\\game", "Statics0.mul"},
      {"\\\\?\\C:\\Statics0.mul", "\\\\?\\C:\\", "Statics0.mul"},
      {"\\\\?\\C:\\game\\Statics0.mul", "\\\\?\\C:\\game", "Statics0.mul"},
      // A colon elsewhere is no drive.
      {"game:1\\Statics0.mul", "game:1", "Statics0.mul"},
      {"1:Statics0.mul", ".", "1:Statics0.mul"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(WindowsDirectoryOf(c.Path), c.Directory) << c.Path;
    EXPECT_EQ(WindowsBaseNameOf(c.Path), c.BaseName) << c.Path;
  }
}

// On POSIX a backslash and a colon are parts of a name like any other.
TEST(PathTextTest, PosixPathsSplitAtTheLastSlashOnly) {
  const PathCase cases[] = {
      {"Statics0.mul", ".", "Statics0.mul"},
      {"/Statics0.mul", "/", "Statics0.mul"},
      {"/game/Statics0.mul", "/game", "Statics0.mul"},
      {"game/Statics0.mul", "game", "Statics0.mul"},
      {"C:\\game\\Statics0.mul", ".", "C:\\game\\Statics0.mul"},
      {"a\\b/C:x", "a\\b", "C:x"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(PosixDirectoryOf(c.Path), c.Directory) << c.Path;
    EXPECT_EQ(PosixBaseNameOf(c.Path), c.BaseName) << c.Path;
  }
}

// What a pasted text names, by each platform's rules, over a file system that holds the names
// in kFiles (Explorer's "Copy as path" brings the quotes, a careless selection the blanks).
TEST(PathTextTest, APastedPathDropsTheQuotesAndBlanksAroundIt) {
  const std::set<std::string> kFiles = {"C:\\Games\\Staidx0.mul", "/srv/game/Staidx0.mul",
                                        "\"/srv/quoted\"", "/srv/ends ", " x.mul"};
  const auto exists = [&](const std::string& path) { return kFiles.contains(path); };
  struct Case {
    const char* Text;
    const char* Windows;
    const char* Posix;
  };
  const Case cases[] = {
      // As typed, by both rules.
      {"C:\\Games\\Staidx0.mul", "C:\\Games\\Staidx0.mul", "C:\\Games\\Staidx0.mul"},
      {"", "", ""},
      // One pair of quotes, blanks around them or the path: the path inside on Windows; on
      // POSIX only when the text names nothing and the path inside names a file.
      {"\"C:\\Games\\Staidx0.mul\"", "C:\\Games\\Staidx0.mul", "C:\\Games\\Staidx0.mul"},
      {" \"C:\\Games\\Staidx0.mul\"\t", "C:\\Games\\Staidx0.mul", "C:\\Games\\Staidx0.mul"},
      {"  C:\\Games\\Staidx0.mul ", "C:\\Games\\Staidx0.mul", "C:\\Games\\Staidx0.mul"},
      {"\"/srv/game/Staidx0.mul\"", "/srv/game/Staidx0.mul", "/srv/game/Staidx0.mul"},
      {"\"C:\\Games\\Missing.mul\"", "C:\\Games\\Missing.mul", "\"C:\\Games\\Missing.mul\""},
      {" Missing.mul", "Missing.mul", " Missing.mul"},
      // A text that names a file is taken as it stands.
      {"\"/srv/quoted\"", "\"/srv/quoted\"", "\"/srv/quoted\""},
      {"/srv/ends ", "/srv/ends ", "/srv/ends "},
      {" x.mul", " x.mul", " x.mul"},
      // Only one pair around the whole path counts; quotes inside or on one side stay.
      {"\"C:\\Games\\Staidx0.mul", "\"C:\\Games\\Staidx0.mul", "\"C:\\Games\\Staidx0.mul"},
      {"\"a\" \"b\"", "\"a\" \"b\"", "\"a\" \"b\""},
      {"\"\"", "", "\"\""},
      {"\"", "\"", "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PastedPathOf(c.Text, PathRules::kWindows, exists), c.Windows) << c.Text;
    EXPECT_EQ(PastedPathOf(c.Text, PathRules::kPosix, exists), c.Posix) << c.Text;
  }
}

}  // namespace
