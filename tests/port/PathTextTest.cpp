#include <gtest/gtest.h>

#include "PathText.h"

namespace {

struct PathCase {
  const char* path;
  const char* directory;
  const char* baseName;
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
    EXPECT_EQ(WindowsDirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(WindowsBaseNameOf(c.path), c.baseName) << c.path;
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
    EXPECT_EQ(PosixDirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(PosixBaseNameOf(c.path), c.baseName) << c.path;
  }
}

}  // namespace
