// A disk without room: a small tmpfs holding the pair, whose room is looked at before
// anything is written, and a disk that runs out of room only when its writes reach the
// device, which the look cannot tell.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(FullDiskTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: its small file systems are a tmpfs and a loop-device mount, "
                  "which need Linux";
}
#else
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Exception.h"
#include "IntentRecord.h"
#include "PairCheck.h"
#include "Replacement.h"
#include "Restructure.h"
#include "WorkPath.h"
#include "support/OwnMountNamespace.h"
#include "support/PairFixture.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

class FullDiskTest : public ::testing::Test {
 protected:
  // Mounts a tmpfs of the given size; false (with the reason) where that is not allowed.
  bool Mount(const std::string& size) { return MountWith("size=" + size); }
  // Mounts a tmpfs with these options, in a mount namespace of the test's own, so that nothing
  // stays mounted should the test be killed.
  bool MountWith(const std::string& options) {
    if (!EnterOwnMountNamespace(reason_)) return false;
    if (::mount("tarnwick-test", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
                "); mounting needs root with CAP_SYS_ADMIN";
      return false;
    }
    mounted_ = true;
    return true;
  }
  void Resize(const std::string& size) {
    ASSERT_EQ(::mount("tarnwick-test", dir_.Path().c_str(), "tmpfs", MS_REMOUNT,
                      ("size=" + size).c_str()),
              0)
        << std::strerror(errno);
  }
  // After a run that failed for want of room: "Ready" never shown, the pair as
  // it was, no work file; then, with size room, the same pair restructures.
  void ExpectPairKeptAndFixedWithRoom(const RecordingObserver& observer, const StaticsPaths& paths,
                                      const StaticsPaths& work, const PairFixture& pair,
                                      const std::string& size) {
    EXPECT_NE(observer.LastStatus(), "Ready");
    EXPECT_EQ(ReadBytes(paths.DataPath), pair.Data);
    EXPECT_EQ(ReadBytes(paths.IndexPath), pair.Index);
    EXPECT_FALSE(PathExists(work.DataPath));
    EXPECT_FALSE(PathExists(work.IndexPath));

    Resize(size);
    RecordingObserver again;
    Restructure(paths, again);
    EXPECT_EQ(again.LastStatus(), "Ready");
    const NormalPair expected = ExpectedNormalForm(pair.Index, pair.Data);
    EXPECT_EQ(ReadBytes(paths.DataPath), expected.Data);
    EXPECT_EQ(ReadBytes(paths.IndexPath), expected.Index);
  }

  void TearDown() override {
    if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
    mounted_ = false;
  }

  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

// A disk with no file left to give (every inode taken): the work data file cannot be created,
// and the message says why.
TEST_F(FullDiskTest, NoRoomForAWorkFileSaysSo) {
  // The directory and the two inputs take all three.
  if (!MountWith("size=32m,nr_inodes=3")) GTEST_SKIP() << reason_;
  const PairFixture pair = SmallPair();
  const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
  WriteBytes(paths.DataPath, pair.Data);
  WriteBytes(paths.IndexPath, pair.Index);
  RecordingObserver observer;

  try {
    Restructure(paths, observer);
    ADD_FAILURE() << "the run succeeded with no file to create";
  } catch (const Exception& e) {
    // The first file a run creates is its record.
    EXPECT_EQ(e.Message(), "Cannot create file " + NamesOfPair(paths).Record +
                               ".\nNo space is left on the device");
  }
  EXPECT_NE(observer.LastStatus(), "Ready");
  EXPECT_EQ(ReadBytes(paths.DataPath), pair.Data);
  EXPECT_EQ(ReadBytes(paths.IndexPath), pair.Index);
}

// A drive too small for the new pair beside the old one: refused before anything is written,
// with the sizes, and foreseen by the check; with room, the same pair restructures.
TEST_F(FullDiskTest, ADriveTooSmallIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* Name;
    uint32_t DataBytes;    // one block of this length, after a gap, so the new data is as large
    const char* DiskSize;  // the inputs fit, the work files do not
  };
  // The index is 4.5 MiB whatever the data.
  const Case cases[] = {
      {"the data does not fit", 3 << 20, "9m"},
      {"the index does not fit", 1 << 20, "8m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!Mount(c.DiskSize)) GTEST_SKIP() << reason_;
    PairFixture pair;
    pair.AddData("a gap the Fix drops");
    pair.SetEntry(0, pair.AddBlock(c.DataBytes), c.DataBytes);
    const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
    const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
    WriteBytes(paths.DataPath, pair.Data);
    WriteBytes(paths.IndexPath, pair.Index);
    struct statvfs st;
    ASSERT_EQ(::statvfs(dir_.Path().c_str(), &st), 0);
    // The new pair, and room for the record.
    const uint64_t needed = c.DataBytes + pair.Index.size() + (64 << 10);
    const std::string refusal = "Cannot create file " + work.DataPath +
                                ".\nNo space is left on the device: the restructured pair needs " +
                                std::to_string(needed) + " bytes there, and " +
                                std::to_string(uint64_t{st.f_bavail} * st.f_frsize) + " are free";
    const PairCheck check = CheckPair(paths, Env::Default());
    EXPECT_EQ(check.Outcome, PairCheck::Verdict::kRefuse);
    EXPECT_EQ(check.Reason, refusal);
    RecordingObserver observer;

    try {
      Restructure(paths, observer);
      ADD_FAILURE() << "the run succeeded on a drive without room";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), refusal);
    }
    EXPECT_FALSE(PathExists(NamesOfPair(paths).Record));
    EXPECT_EQ(observer.Starts, 0) << "the copy began";

    ExpectPairKeptAndFixedWithRoom(observer, paths, work, pair, "32m");

    ASSERT_EQ(::umount2(dir_.Path().c_str(), 0), 0) << std::strerror(errno);
    mounted_ = false;
  }
}

// A disk that promises more room than it has: ext4 on a loop device whose
// backing file lies in a small tmpfs. Writes land in the page cache and fail
// only on their way to the device, so the failure shows first in a flush, and
// a background flush that reports it has consumed it: the final fsync then
// succeeds.
class ThinDiskTest : public FullDiskTest {
 protected:
  // Builds the disk (a file system of 256 MiB) on a tmpfs of 64 MiB; false,
  // with the reason, where that is not allowed or a tool is missing.
  bool MakeDisk() {
    if (!Mount("64m")) return false;
    const std::string image = dir_.File("disk.img");
    const int backing = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (backing < 0 || ::ftruncate(backing, 256 << 20) != 0) return Skip("the disk image");
    const std::string mkfs =
        "mkfs.ext4 -q -F -N 64 -O ^has_journal -E nodiscard,lazy_itable_init=1 " + image +
        " >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) {
      ::close(backing);
      return Skip("mkfs.ext4 (e2fsprogs)");
    }
    const bool attached = Attach(backing);
    ::close(backing);
    if (!attached) return Skip("a loop device");
    mountPoint_ = dir_.File("disk");
    ::mkdir(mountPoint_.c_str(), 0700);
    // errors=continue: a failed metadata write must not turn the file system
    // read-only, so that the run's clean-up and the second run can work.
    if (::mount(loop_.c_str(), mountPoint_.c_str(), "ext4", 0, "errors=continue,noinit_itable") !=
        0) {
      return Skip("mounting the loop device");
    }
    diskMounted_ = true;
    return true;
  }

  // Leaves room for about `bytes` more on the device behind the file system.
  void LeaveRoomFor(long bytes) {
    struct statvfs st;
    ASSERT_EQ(::statvfs(dir_.Path().c_str(), &st), 0);
    const long used = static_cast<long>((st.f_blocks - st.f_bfree) * st.f_frsize);
    Resize(std::to_string((used + bytes) / 1024) + "k");
  }

  void TearDown() override {
    if (diskMounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) {
      ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    diskMounted_ = false;
    if (loopFd_ >= 0) {
      ::ioctl(loopFd_, LOOP_CLR_FD, 0);
      ::close(loopFd_);
    }
    loopFd_ = -1;
    FullDiskTest::TearDown();
  }

  std::string mountPoint_;

 private:
  bool Skip(const std::string& what) {
    reason_ = "cannot set up " + what + " here (" + std::strerror(errno) + ")";
    return false;
  }

  bool Attach(int backing) {
    loopFd_ = BindLoopDevice(backing, loop_);
    return loopFd_ >= 0;
  }

  std::string loop_;
  int loopFd_ = -1;
  bool diskMounted_ = false;
};

TEST_F(ThinDiskTest, DeviceOutOfRoomFailsTheRunWhicheverFlushSeesIt) {
  struct Case {
    const char* Name;
    long Room;        // what the device can still take after the inputs
    bool BlockAtEnd;  // the block's entry is the last, else the first
  };
  // One 8 MiB block, so that the data is flushed several times while the copy
  // runs. With its entry last, the index is written after the block's first
  // piece and reaches the device before the block's end does.
  constexpr uint32_t kBlock = 8 << 20;
  constexpr long kIndexBytes = long{kEntryCount} * kEntrySize;
  const Case cases[] = {
      {"early: the first flushes of the data", 1 << 20, false},
      {"late: the last flush of the data", kIndexBytes + kBlock - (2 << 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!MakeDisk()) GTEST_SKIP() << reason_;
    PairFixture pair;
    pair.AddData("a gap, so that the pair is rewritten");
    pair.SetEntry(c.BlockAtEnd ? kEntryCount - 1 : 0, pair.AddBlock(kBlock), kBlock);
    const StaticsPaths paths{mountPoint_ + "/Statics0.mul", mountPoint_ + "/Staidx0.mul"};
    const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
    WriteBytes(paths.DataPath, pair.Data);
    WriteBytes(paths.IndexPath, pair.Index);
    ::sync();
    LeaveRoomFor(c.Room);
    RecordingObserver observer;

    try {
      Restructure(paths, observer);
      ADD_FAILURE() << "the run succeeded on a disk that could not take its files";
    } catch (const Exception& e) {
      // The device reports the lost writes as no space or as an I/O error,
      // depending on which flush meets them first.
      const std::string failed = "Cannot write to file " + work.DataPath + ".\n";
      EXPECT_TRUE(e.Message() == failed + "No space is left on the device" ||
                  e.Message() == failed + "The device reported an input/output error")
          << e.Message();
    }

    ExpectPairKeptAndFixedWithRoom(observer, paths, work, pair, "64m");
    TearDown();
  }
}

}  // namespace
#endif
