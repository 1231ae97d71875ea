// A disk that really fills up during a run: a small tmpfs holding the pair.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Exception.h"
#include "statics/Restructure.h"
#include "statics/WorkPath.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"

namespace {

class FullDiskTest : public ::testing::Test {
 protected:
  // Mounts a tmpfs of the given size; false (with the reason) where that is not allowed.
  bool Mount(const std::string& size) {
    if (::mount("tarnwick-test", dir_.Path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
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
  void TearDown() override {
    if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
  }

  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

TEST_F(FullDiskTest, RunOnAFullDiskFailsAndKeepsThePair) {
  struct Case {
    const char* name;
    uint32_t dataBytes;    // one block of this length, so the new data is as large
    const char* diskSize;  // the inputs fit, the work files do not
    bool dataFillsIt;      // else the index is the file that does not fit
  };
  // The index is 4.5 MiB whatever the data.
  const Case cases[] = {
      {"while copying the data", 3 << 20, "9m", true},
      {"while writing the index", 1 << 20, "8m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Mount(c.diskSize)) GTEST_SKIP() << reason_;
    PairFixture pair;
    pair.SetEntry(0, pair.AddBlock(c.dataBytes), c.dataBytes);
    const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
    const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
    WriteBytes(paths.DataPath, pair.Data);
    WriteBytes(paths.IndexPath, pair.Index);
    RecordingObserver observer;

    try {
      Restructure(paths, observer);
      ADD_FAILURE() << "the run succeeded on a full disk";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot write to file " +
                                 (c.dataFillsIt ? work.DataPath : work.IndexPath) +
                                 ".\nNo space is left on the device");
    }

    EXPECT_NE(observer.LastStatus(), "Ready");
    EXPECT_EQ(ReadBytes(paths.DataPath), pair.Data);
    EXPECT_EQ(ReadBytes(paths.IndexPath), pair.Index);
    EXPECT_FALSE(PathExists(work.DataPath));
    EXPECT_FALSE(PathExists(work.IndexPath));

    // With room again, the same pair restructures.
    Resize("32m");
    RecordingObserver again;
    Restructure(paths, again);
    EXPECT_EQ(again.LastStatus(), "Ready");
    const NormalPair expected = ExpectedNormalForm(pair.Index, pair.Data);
    EXPECT_EQ(ReadBytes(paths.DataPath), expected.Data);
    EXPECT_EQ(ReadBytes(paths.IndexPath), expected.Index);

    ASSERT_EQ(::umount2(dir_.Path().c_str(), 0), 0) << std::strerror(errno);
    mounted_ = false;
  }
}

}  // namespace
