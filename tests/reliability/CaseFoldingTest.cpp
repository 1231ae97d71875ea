// A real exFAT file system (through FUSE on a loop device), which folds
// letter case, keeps one mode for every file and can neither swap two names
// in one step nor link: a Fix still works there, names that differ only in
// case from an input are refused with every input kept, and another
// program's file renamed onto a name the run holds, which the held file does
// not show there, is seen by the name. Needs root and Debian's exfatprogs and
// exfat-fuse; skipped, with the reason, otherwise.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(CaseFoldingTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: it mounts exFAT through FUSE on a loop device; the case-folding "
                  "rows of EarlyFailureTest cover the case folding of Windows";
}
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ContentHash.h"
#include "Exception.h"
#include "IntentRecord.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/ChildProcess.h"
#include "support/FaultInjectionEnv.h"
#include "support/OwnMountNamespace.h"
#include "support/RunFixture.h"

namespace {

int Quiet(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
}

class CaseFoldingTest : public PairTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (Quiet("command -v mkfs.exfat && command -v mount.exfat-fuse") != 0) {
      GTEST_SKIP() << "exfatprogs or exfat-fuse is not installed";
    }
    image_ = image_dir_.File("exfat.img");
    mount_ = image_dir_.File("mnt");
    if (Quiet("truncate -s 128M '" + image_ + "' && mkfs.exfat '" + image_ + "' && mkdir '" +
              mount_ + "'") != 0) {
      GTEST_SKIP() << "cannot make an exFAT image";
    }
    // In a mount namespace of the test's own, on a loop device that lets go by itself. The
    // FUSE daemon must answer its file system's unmount, so it is never the last process of
    // the namespace to end: a guard, outside the test's process tree (which a timeout kills
    // whole), unmounts once the test has ended, however it ended, and the daemon then ends.
    std::string why;
    if (!EnterOwnMountNamespace(why)) GTEST_SKIP() << why;
    const int backing = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    loopFd_ = backing < 0 ? -1 : BindLoopDevice(backing, loop_);
    if (backing >= 0) ::close(backing);
    if (loopFd_ < 0) GTEST_SKIP() << "no loop device can be set up here";
    if (!StartUnmountGuard()) GTEST_SKIP() << "cannot start a process here";
    if (Quiet("mount.exfat-fuse '" + loop_ + "' '" + mount_ + "'") != 0) {
      GTEST_SKIP() << "cannot mount through FUSE here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) Quiet("umount '" + mount_ + "'");
    mounted_ = false;
    if (guard_ >= 0) ::close(guard_);  // the guard finds nothing left to unmount
    guard_ = -1;
    if (loopFd_ >= 0) ::close(loopFd_);
    loopFd_ = -1;
  }

  // Starts the guard, which waits for the end of the pipe's writing end (guard_, held by this
  // process alone) and then unmounts mount_. The child forks once more and ends, so that the
  // guard is no longer in the test's process tree.
  bool StartUnmountGuard() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    const std::string mountPoint = mount_;
    ChildProcess starter([&](int) {
      if (::fork() != 0) return 0;
      ::close(ends[1]);
      char byte;
      while (::read(ends[0], &byte, 1) != 0) {
      }
      if (::umount2(mountPoint.c_str(), 0) != 0) ::umount2(mountPoint.c_str(), MNT_DETACH);
      return 0;
    });
    ::close(ends[0]);
    if (!starter.Started() || starter.Wait() != 0) {
      ::close(ends[1]);
      return false;
    }
    guard_ = ends[1];
    return true;
  }

  StaticsPaths WriteOn(const PairFixture& pair, const std::string& data, const std::string& index) {
    const StaticsPaths paths{mount_ + "/" + data, mount_ + "/" + index};
    WriteBytes(paths.DataPath, pair.Data);
    WriteBytes(paths.IndexPath, pair.Index);
    return paths;
  }

  // Unmounts and tells whether the image is clean by fsck.exfat -n.
  bool UnmountedClean() {
    if (Quiet("umount '" + mount_ + "'") != 0) return false;
    mounted_ = false;
    return Quiet("fsck.exfat -n '" + loop_ + "'") == 0;
  }

  TempDir image_dir_;
  std::string image_, mount_, loop_;
  int loopFd_ = -1;
  int guard_ = -1;
  bool mounted_ = false;
};

TEST_F(CaseFoldingTest, FixWorksWithoutOneStepSwaps) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = WriteOn(pair, "Statics0.mul", "Staidx0.mul");

  Restructure(paths, observer_);

  EXPECT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  for (const std::string& input : {paths.DataPath, paths.IndexPath}) {
    EXPECT_FALSE(PathExists(MakeWorkPath(input))) << input;
    EXPECT_FALSE(PathExists(MakeSwapPath(MakeWorkPath(input)))) << input;
  }
}

TEST_F(CaseFoldingTest, NamesThatFoldIntoAnInputAreRefused) {
  struct Case {
    const char* Data;
    const char* Index;
    const char* Refused;  // the work name the message gives
  };
  const Case cases[] = {
      {"Statics0.ORG", "Staidx0.mul", "Statics0.org"},
      {"Statics0.mul", "STATICS0.ORG", "Statics0.org"},
      // One directory spelled two ways: both work names are one file.
      {"dir//Statics0.mul", "DIR/Statics0.idx", "dir/Statics0.org"},
      // The drive folds letters beyond ASCII too: both work names are one file.
      {"St\xc3\xa4idx0.mul", "ST\xc3\x84IDX0.mux", "ST\xc3\x84IDX0.org"},
  };
  ASSERT_EQ(::mkdir((mount_ + "/dir").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Data) + " " + c.Index);
    const PairFixture pair = SmallPair();
    const StaticsPaths paths = WriteOn(pair, c.Data, c.Index);
    RecordingObserver observer;

    EXPECT_EQ(RunForMessage(paths, observer), "Cannot create file " + mount_ + "/" + c.Refused);

    EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
    ::unlink(paths.DataPath.c_str());
    ::unlink(paths.IndexPath.c_str());
  }
}

// A short index keeps a run on this drive quick; every rule is the same at any count.
constexpr uint32_t kFewEntries = 64;

// The names in a directory of the drive.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A Fix interrupted with one input's name free (the old index under its swap
// name between the swaps, or the old data lost by a rename cut in two), then
// typed with that name in other letter case: the drive folds it, so the
// record is of this pair, and the file moved in takes the spelling the
// record stores, not the one typed.
TEST_F(CaseFoldingTest, ARecoveryTypedInOtherCaseKeepsTheStoredSpelling) {
  const PairFixture old = MixedPair(kFewEntries);
  const NormalPair normal = ExpectedNormalForm(old.Index, old.Data, kFewEntries);
  struct Case {
    const char* Name;
    std::vector<std::pair<const char*, std::string> > Files;
    FixStep Recorded;
    const char* Data;  // as typed
    const char* Index;
  };
  const Case cases[] = {
      {"the index's name free, typed in capitals",
       {{"Statics0.mul", normal.Data},
        {"Statics0.org", old.Data},
        {"Staidx0.org.swap", old.Index},
        {"Staidx0.org", normal.Index}},
       FixStep::kDataSwapped,
       "Statics0.mul",
       "STAIDX0.MUL"},
      {"the data's name free, typed in small letters",
       {{"Statics0.org", normal.Data}, {"Staidx0.mul", old.Index}, {"Staidx0.org", normal.Index}},
       FixStep::kComplete,
       "statics0.mul",
       "Staidx0.mul"},
  };
  const std::string dir = mount_ + "/Pair";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::filesystem::remove(entry.path());
    }
    for (const auto& [name, bytes] : c.Files) WriteBytes(dir + "/" + name, bytes);
    const IntentRecord record = KnownRecord(c.Recorded, "Statics0.mul", "Staidx0.mul", old, normal);
    { Journal log(dir + "/Statics0.org.tarnwick-intent", record, Env::Default()); }
    RecordingObserver observer;

    try {
      Restructure({dir + "/" + c.Data, dir + "/" + c.Index}, observer, Env::Default(), kFewEntries);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }

    EXPECT_EQ(observer.LastStatus(), "Ready");
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"Statics0.mul", "Staidx0.mul"}));
    EXPECT_TRUE(ReadBytes(dir + "/Statics0.mul") == normal.Data);
    EXPECT_TRUE(ReadBytes(dir + "/Staidx0.mul") == normal.Index);
  }
}

// On this drive a file held open shows nothing of another file renamed onto
// its name (the held file only loses its link), so the run looks at each
// name itself right before the swap that needs it: another program's file
// renamed onto the data's work name once the copies are complete, or onto
// the index's name while the data is swapped. That swap is never begun, the
// other program's file stays under its name, and the data is the old one.
TEST_F(CaseFoldingTest, AFileRenamedOntoAHeldNameIsSeenBeforeItsSwap) {
  const PairFixture old = MixedPair(kFewEntries);
  const StaticsPaths paths = WriteOn(old, "Statics0.mul", "Staidx0.mul");
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
  struct Case {
    const char* Name;
    std::string Target;
    FaultOp When;  // before its nth call
    int Nth;
    std::string Swapped;  // the input whose swap must not begin
    std::string Message;
  };
  const Case cases[] = {
      // The sync of the record's entry that says the copies are complete.
      {"onto the data's work name", work.DataPath, FaultOp::kSync, 4, paths.DataPath,
       ReplaceError::WorkFileChanged(paths.DataPath, work.DataPath).Message()},
      // The first rename of the data's swap.
      {"onto the index's name", paths.IndexPath, FaultOp::kRenameNoReplace, 1, paths.IndexPath,
       ReplaceError::Changed(paths.IndexPath).Message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(mount_)) {
      std::filesystem::remove_all(entry.path());
    }
    WriteOn(old, "Statics0.mul", "Staidx0.mul");
    FaultInjectionEnv env(Env::Default());
    env.Before(c.When, c.Nth, [&] {
      WriteBytes(mount_ + "/theirs", "another program's file");
      std::filesystem::rename(mount_ + "/theirs", c.Target);
    });
    RecordingObserver observer;
    std::string message;
    try {
      Restructure(paths, observer, env, kFewEntries);
      message = observer.LastStatus();
    } catch (const Exception& e) {
      message = e.Message();
    }

    EXPECT_EQ(message, c.Message);

    EXPECT_EQ(ReadBytes(c.Target), "another program's file");
    EXPECT_TRUE(ReadBytes(paths.DataPath) == old.Data);
    for (const std::string& line : env.Trace()) {
      EXPECT_FALSE(line.starts_with("rename-noreplace " + c.Swapped + " ")) << line;
    }
  }
}

// Two runs started together under differently cased names of one pair: each
// resolves every name to the spelling the drive stores, so both meet one
// lock: one restructures, the other fails with "Cannot open file" (or comes
// after it). Without that, one run removed a file the other held under
// another spelling, and the FUSE daemon died. The driver stays up, the image
// stays clean, the pair is always the new one under the names as stored.
TEST_F(CaseFoldingTest, TwoRunsUnderDifferentCaseMeetOneLock) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const std::string cli = TARNWICK_CLI;
  // The directory too is spelled each way; in the second half the names hold
  // letters beyond ASCII, which the drive folds as well.
  const std::string spellings[2][3] = {
      {"Pair/Statics0.mul Pair/Staidx0.mul", "PAIR/STATICS0.MUL pair/STAIDX0.MUL",
       "pAIR/statics0.MUL PaIr/staIDX0.mul"},
      {"Pair/St\xc3\xa4tics0.mul Pair/St\xc3\xa4idx0.mul",
       "PAIR/ST\xc3\x84TICS0.MUL pair/ST\xc3\x84IDX0.MUL",
       "pAIR/st\xc3\xa4tics0.MUL PaIr/ST\xc3\x84idx0.mul"}};
  const std::string stored[2][2] = {{"Statics0.mul", "Staidx0.mul"},
                                    {"St\xc3\xa4tics0.mul", "St\xc3\xa4idx0.mul"}};
  ASSERT_EQ(::mkdir((mount_ + "/Pair").c_str(), 0755), 0);
  constexpr int kRounds = 24;
  int oneRefused = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int set = round < kRounds / 2 ? 0 : 1;
    if (round == kRounds / 2) {
      for (const auto& entry : std::filesystem::directory_iterator(mount_ + "/Pair")) {
        std::filesystem::remove(entry.path());
      }
    }
    const StaticsPaths paths = WriteOn(pair, "Pair/" + stored[set][0], "Pair/" + stored[set][1]);
    const std::string errA = image_dir_.File("err-a"), errB = image_dir_.File("err-b");
    const std::string in = "cd '" + mount_ + "' && exec '" + cli + "' ";
    ChildProcess first("/bin/sh",
                       {"-c", in + spellings[set][round % 3] + " >/dev/null 2>'" + errA + "'"});
    ChildProcess second(
        "/bin/sh", {"-c", in + spellings[set][(round + 1) % 3] + " >/dev/null 2>'" + errB + "'"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    const int statuses[] = {ChildProcess::ExitCodeOf(first.Wait()),
                            ChildProcess::ExitCodeOf(second.Wait())};
    const std::string errors[] = {ReadBytes(errA), ReadBytes(errB)};

    ASSERT_EQ(Quiet("mountpoint -q '" + mount_ + "'"), 0) << "the FUSE daemon died";
    if (ExpectOneRunAtATime(statuses, errors)) ++oneRefused;
    EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mount_ + "/Pair")) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{stored[set][0], stored[set][1]}));
  }
  EXPECT_TRUE(UnmountedClean());
  std::printf("%d of %d rounds overlapped, one run refused\n", oneRefused, kRounds);
  RecordProperty("Overlapped", oneRefused);
}

}  // namespace
#endif
