// Who may read and write the new pair: the inputs' group and access lists go
// over to it, and an input whose name this runner may not replace keeps both
// inputs (with the new pair under the work names) instead of a mixed pair.
// These need root (to set owners, groups and attributes); they are skipped,
// with the reason, where that or the file system's support is missing.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(AccessTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: groups, owners, POSIX access lists and immutable files are "
                  "POSIX facts; WindowsFilesTest covers the read-only attribute";
}
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Exception.h"
#include "PairCheck.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/ChildProcess.h"
#include "support/RunFixture.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4243;
constexpr gid_t kOtherGroup = 4242;

int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

std::string AccessListOf(const std::string& path) {
  const std::string out = path + ".acl-listing";
  Shell("getfacl -n --omit-header '" + path + "' >'" + out + "'");
  std::string listing = ReadBytes(out);
  ::unlink(out.c_str());
  return listing;
}

// Whether the user can open path for reading, tried in a child with that user's id.
bool CanRead(uid_t user, const std::string& path) {
  ChildProcess child([&](int) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) return 2;
    return ::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1;
  });
  const int status = child.Wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AccessTest : public PairTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set owners and groups";
    // Other users must reach the files for their access to tell.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  }
};

TEST_F(AccessTest, GroupAndAccessListsGoOverToTheNewPair) {
  const StaticsPaths paths = Write(SmallPair());
  // The data denies one user all access; the index's mask keeps a named
  // user's write bit from taking effect.
  if (Shell("setfacl -m u:" + std::to_string(kNobody) + ":--- '" + paths.DataPath + "'") != 0 ||
      Shell("setfacl -m u:" + std::to_string(kNobody) + ":rw-,m::r-- '" + paths.IndexPath + "'") !=
          0) {
    GTEST_SKIP() << "setfacl (Debian's acl) is missing or this file system has no access lists";
  }
  ASSERT_EQ(::chown(paths.DataPath.c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
  ASSERT_EQ(::chown(paths.IndexPath.c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
  const std::string dataList = AccessListOf(paths.DataPath);
  const std::string indexList = AccessListOf(paths.IndexPath);
  ASSERT_NE(dataList.find("user:65534:---"), std::string::npos) << dataList;
  ASSERT_FALSE(CanRead(kNobody, paths.DataPath));

  Restructure(paths, observer_);

  ASSERT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_EQ(AccessListOf(paths.DataPath), dataList);
  EXPECT_EQ(AccessListOf(paths.IndexPath), indexList);
  for (const std::string& path : {paths.DataPath, paths.IndexPath}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kOtherGroup) << path;
  }
  EXPECT_FALSE(CanRead(kNobody, paths.DataPath));
  EXPECT_TRUE(CanRead(kNobody, paths.IndexPath));
}

// A new file must not keep a list it took from its directory's default list
// when the input has none: that list may grant more.
TEST_F(AccessTest, DirectoryDefaultListDoesNotReachTheNewPair) {
  const StaticsPaths paths = Write(SmallPair());
  ASSERT_EQ(::chmod(paths.DataPath.c_str(), 0640), 0);
  if (Shell("setfacl -d -m u:" + std::to_string(kNobody) + ":rw- '" + dir_.Path() + "'") != 0) {
    GTEST_SKIP() << "setfacl (Debian's acl) is missing or this file system has no access lists";
  }

  Restructure(paths, observer_);

  ASSERT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_FALSE(CanRead(kNobody, paths.DataPath));
  struct stat st;
  ASSERT_EQ(::stat(paths.DataPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The index cannot take a new name because it is append-only, which shows only
// when renaming it (writing to it is allowed): the data, already swapped, is
// put back. An immutable index, which may not be written either, is refused
// as read-only before anything is written.
TEST_F(AccessTest, IndexThatCannotBeReplacedKeepsBothInputs) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = Write(pair);
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
  if (Shell("chattr +i '" + paths.IndexPath + "'") != 0) {
    GTEST_SKIP() << "chattr +i is not allowed here";
  }
  RecordingObserver refused;
  EXPECT_EQ(RunForMessage(paths, refused), ReplaceError::ReadOnly(paths.IndexPath).Message());
  Shell("chattr -i '" + paths.IndexPath + "'");
  EXPECT_FALSE(PathExists(work.DataPath));
  ASSERT_EQ(Shell("chattr +a '" + paths.IndexPath + "'"), 0);
  RecordingObserver observer;
  const std::string message = RunForMessage(paths, observer);
  Shell("chattr -a '" + paths.IndexPath + "'");

  EXPECT_EQ(message, ReplaceError::KeptBoth(paths, work).Message());
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  EXPECT_TRUE(ReadBytes(work.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(work.IndexPath) == normal.Index);
}

// In a sticky directory only an entry's owner (or the directory's) may rename
// it: an input of another user's there is refused before anything is copied,
// with that cause, and the check foresees it. The owner's own file passes.
TEST_F(AccessTest, StickyDirectoryRefusesAnInputOfAnotherUserBeforeTheCopy) {
  const std::string dir = dir_.File("sticky");
  ASSERT_EQ(::mkdir(dir.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);  // mkdir's mode passed through the umask
  const PairFixture pair = SmallPair();
  const StaticsPaths paths{dir + "/Statics0.mul", dir + "/Staidx0.mul"};
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
  WriteBytes(paths.DataPath, pair.Data);
  WriteBytes(paths.IndexPath, pair.Index);
  // Both writable by everybody: nothing but the directory's rule stops a swap.
  ASSERT_EQ(::chmod(paths.DataPath.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(paths.IndexPath.c_str(), 0666), 0);
  ASSERT_EQ(::chown(paths.DataPath.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(paths.IndexPath.c_str(), kOtherUser, kOtherUser), 0);

  // The run and the check are nobody's, who owns the data but not the index.
  ChildProcess child([&](int report) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
    RecordingObserver observer;
    const PairCheck check = CheckPair(paths, Env::Default());
    std::string text = check.Reason + "\n--\n";
    text += RunForMessage(paths, observer);
    (void)!::write(report, text.data(), text.size());
    return 0;
  });
  const std::string report = child.ReadReport();
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string refusal = "Cannot replace " + paths.IndexPath +
                              ".\nIts folder lets only the file's owner rename it, and the file "
                              "is another user's";
  EXPECT_EQ(report, refusal + "\n--\n" + refusal);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  EXPECT_FALSE(PathExists(work.DataPath));
  EXPECT_FALSE(PathExists(work.IndexPath));

  // The same pair, both files nobody's: the Fix goes through.
  ASSERT_EQ(::chown(paths.IndexPath.c_str(), kNobody, kNobody), 0);
  ChildProcess owner([&](int report) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
    RecordingObserver observer;
    std::string text = RunForMessage(paths, observer);
    text += observer.LastStatus();
    (void)!::write(report, text.data(), text.size());
    return 0;
  });
  const std::string ownerReport = owner.ReadReport();
  const int ownerStatus = owner.Wait();
  ASSERT_TRUE(WIFEXITED(ownerStatus) && WEXITSTATUS(ownerStatus) == 0) << ownerStatus;
  EXPECT_EQ(ownerReport, "Ready");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == ExpectedNormalForm(pair.Index, pair.Data).Data);
}

}  // namespace
#endif
