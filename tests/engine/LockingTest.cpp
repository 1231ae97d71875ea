// Files a run opens are not shared: a file another process holds is neither
// read nor truncated, and a run can go on once it is released.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Exception.h"
#include "RefusalChecks.h"
#include "Restructure.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

class LockingTest : public PairTest {};

const std::string kInTheWay =
    ".\nA file of that name is in the way; move it elsewhere and try again";

TEST_F(LockingTest, InputHeldByAnotherProcessCannotBeOpened) {
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  for (const std::string& held : {paths.DataPath, paths.IndexPath}) {
    {
      HeldByAnotherProcess holder(held);
      ASSERT_TRUE(holder.Held());
      RecordingObserver observer;
      EXPECT_EQ(RunForMessage(paths, observer),
                "Cannot open file " + held + ".\nAnother program or another Fix holds it");
      EXPECT_EQ(observer.Starts, 0);
      EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
    }
    EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  }
  RecordingObserver observer;
  Restructure(paths, observer);
  EXPECT_EQ(observer.LastStatus(), "Ready");
}

TEST_F(LockingTest, WorkFileHeldByAnotherProcessIsNotTruncated) {
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  const std::string work = dir_.File("Staidx0.org");
  // What a run stopped during the copy leaves: the first entry of the new index.
  const std::string partial = ExpectedNormalForm(pair.Index, pair.Data).Index.substr(0, 12);
  WriteBytes(work, partial);
  {
    HeldByAnotherProcess holder(work);
    ASSERT_TRUE(holder.Held());
    // A file held by another program is in the way, untouched.
    EXPECT_EQ(RunForMessage(paths, observer_), FileInTheWay(work).Message());
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  }
  // Read once released: on Windows a file held not shared cannot be read either.
  EXPECT_TRUE(ReadBytes(work) == partial);
  // Released, it is still nobody's the program knows of: without a record of
  // a Fix in progress, only an empty file is the program's own.
  RecordingObserver observer;
  EXPECT_EQ(RunForMessage(paths, observer), FileInTheWay(work).Message());
  EXPECT_TRUE(ReadBytes(work) == partial);
}

// A symbolic link under a work name would send the new data into whatever it
// names; the run refuses it and writes nothing there.
TEST_F(LockingTest, WorkNameThatIsASymbolicLinkIsRefused) {
  SKIP_ON_WINDOWS("a symbolic link needs a privilege there, and Wine shows a POSIX one as a file");
#ifndef _WIN32
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  WriteBytes(dir_.File("victim"), "somebody's file");
  ASSERT_EQ(::symlink("victim", dir_.File("Statics0.org").c_str()), 0);

  EXPECT_EQ(RunForMessage(paths, observer_), FileInTheWay(dir_.File("Statics0.org")).Message());

  EXPECT_EQ(ReadBytes(dir_.File("victim")), "somebody's file");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
#endif
}

// An empty file under a work name gives way to a new file: what the run
// writes never reaches the file's other names, owner or mode.
TEST_F(LockingTest, OldWorkFileGivesWayToANewFile) {
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  const std::string partial;
  WriteBytes(dir_.File("victim"), partial);
  std::filesystem::create_hard_link(dir_.File("victim"), dir_.File("Statics0.org"));
#ifndef _WIN32
  ASSERT_EQ(::chmod(paths.DataPath.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir_.File("victim").c_str(), 0666), 0);
#endif

  Restructure(paths, observer_);

  ASSERT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_TRUE(ReadBytes(dir_.File("victim")) == partial);
  EXPECT_EQ(std::filesystem::hard_link_count(paths.DataPath), 1u);
  SKIP_ON_WINDOWS("no permission bits or owners there");
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(paths.DataPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
#endif
}

#ifndef _WIN32
// An empty file of another user under a work name is that user's, not the
// program's: in the way, and kept.
TEST_F(LockingTest, AnotherUsersEmptyWorkFileIsInTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const StaticsPaths paths = Write(SmallPair());
  WriteBytes(dir_.File("Statics0.org"), "");
  ASSERT_EQ(::chown(dir_.File("Statics0.org").c_str(), 65534, 65534), 0);

  EXPECT_THROW(Restructure(paths, observer_), FileCreateError);

  struct stat st;
  ASSERT_EQ(::stat(dir_.File("Statics0.org").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}
#endif

}  // namespace
