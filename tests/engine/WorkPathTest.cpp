/*
 * Checks that a work path is the path with its last three bytes replaced by "org", whatever those
 * bytes are, and that a path of fewer than three bytes has none.
 */
#include <gtest/gtest.h>

#include "Exception.h"
#include "WorkPath.h"

namespace {

TEST(WorkPathTest, ReplacesTheLastThreeCharacters) {
  struct Case {
    const char* Path;
    const char* Work;
  };
  // The cut ignores dots and separators: "C:\\d\\ab" loses "\\ab" and becomes "C:\\dorg". A path
  // that already ends in "org" is its own work path.
  const Case cases[] = {
      {"C:\\game\\Statics0.mul", "C:\\game\\Statics0.org"},
      {"/srv/world/data.bin", "/srv/world/data.org"},
      {"C:\\d\\ab", "C:\\dorg"},  // a short name lets the change reach into the directory
      {"abc", "org"},
      {"Statics0.org", "Statics0.org"},
      {"x.\xE9\xE9\xE9", "x.org"},  // characters are bytes
  };
  for (const auto& c : cases) EXPECT_EQ(MakeWorkPath(c.Path), c.Work) << c.Path;
}

TEST(WorkPathTest, PathsShorterThanThreeCharactersHaveNoWorkPath) {
  EXPECT_TRUE(HasWorkPath("abc"));
  EXPECT_TRUE(HasWorkPaths({"abc", "Staidx0.mul"}));
  // One short path is enough to deny the whole pair, whichever of the two it is.
  EXPECT_FALSE(HasWorkPaths({"Statics0.mul", "ab"}));
  EXPECT_FALSE(HasWorkPaths({"ab", "Staidx0.mul"}));
  for (const char* path : {"", "a", "ab"}) {
    EXPECT_FALSE(HasWorkPath(path)) << path;
    try {
      MakeWorkPath(path);
      // Reached only when no exception came; one of another type leaves the try block and fails
      // the test.
      ADD_FAILURE() << "no exception for '" << path << "'";
    } catch (const PathTooShortError& e) {
      EXPECT_EQ(e.Message(), "Range check error");
    }
  }
}

}  // namespace
