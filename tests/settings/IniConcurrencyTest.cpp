// Two programs saving into one settings file at once (two windows started in one directory):
// every save either lands and says so, or fails and changes nothing.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(IniConcurrencyTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: the two saving processes are forked children; "
                  "IniConcurrencyTest_windows.cpp starts them there";
}
#else
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Exception.h"
#include "IniFile.h"
#include "PosixLockFile.h"
#include "SaveLoop.h"
#include "support/ChildProcess.h"
#include "support/DirectoryState.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

TEST(IniConcurrency, TwoProcessesSavingInALoopLoseNoSaveAndReportEachTruly) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  const std::string keys[] = {"Statics0", "Staidx0"};
  Tally tallies[2];
  std::optional<ChildProcess> children[2];
  for (int i = 0; i < 2; ++i) {
    children[i].emplace([&, i](int report) {
      const Tally tally = SaveInALoop(file, keys[i]);
      return ::write(report, &tally, sizeof tally) == sizeof tally ? 0 : 1;
    });
    ASSERT_TRUE(children[i]->Started());
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(keys[i]);
    Tally tally;
    const std::string got = children[i]->ReadReport(sizeof tally);
    const int status = children[i]->Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got.size(), sizeof tally);
    std::memcpy(&tally, got.data(), sizeof tally);
    EXPECT_EQ(tally.Lost, 0);
    EXPECT_EQ(tally.LandedButFailed, 0);
    EXPECT_GT(tally.LastLanded, 0);
    RecordProperty(keys[i] + "FailedSaves", tally.Failed);
    tallies[i] = tally;
  }
  IniFile ini(file);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ini.ReadString("Custom", keys[i], ""),
              keys[i] + std::to_string(tallies[i].LastLanded));
  }
  // No lock file and no temporary file stays.
  EXPECT_EQ(SnapshotOf(dir.Path()).size(), 1u);
}

// While another program holds the lock, a write waits; when the lock cannot be had at all,
// the write fails and changes nothing.
TEST(IniConcurrency, AWriteThatCannotHaveTheLockFailsAndChangesNothing) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\nStatics0=old\n");
  std::filesystem::create_directory(file + ".lock");
  const auto before = SnapshotOf(dir.Path());
  try {
    IniFile(file).WriteString("Custom", "Statics0", "new");
    ADD_FAILURE() << "the write succeeded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + file);
  }
  EXPECT_EQ(SnapshotOf(dir.Path()), before);
}

TEST(IniConcurrency, TheLockFileGoesWithTheWriteAndALeftOneIsTakenOver) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  // Left by a writer that was killed: nobody holds it.
  WriteBytes(file + ".lock", "");
  IniFile(file).WriteString("Custom", "Statics0", "v");
  EXPECT_EQ(SnapshotOf(dir.Path()),
            (std::map<std::string, std::string>{{"tarnwick.ini", "[Custom]\nStatics0=v\n"}}));

  // Held by another process: the write waits until it lets go.
  std::unique_ptr<HeldLock> held = Env::Default().AcquireLock(file + ".lock", 0).Lock;
  ASSERT_NE(held, nullptr);
  const LockOutcome second = Env::Default().AcquireLock(file + ".lock", 50);
  EXPECT_EQ(second.Lock, nullptr);
  EXPECT_TRUE(second.HeldByAnother);
  ChildProcess child([&](int report) {
    FaultInjectionEnv env(Env::Default());
    env.Before(FaultOp::kLock, 1, [report] { (void)!::write(report, "w", 1); });
    try {
      IniFile(file, env).WriteString("Custom", "Staidx0", "i");
    } catch (const Exception&) {
      return 1;
    }
    return 0;
  });
  ASSERT_TRUE(child.Started());
  // The child is at its lock (it waits a second at most).
  ASSERT_EQ(child.ReadReport(1), "w");
  EXPECT_EQ(ReadBytes(file), "[Custom]\nStatics0=v\n");
  held.reset();
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(
      SnapshotOf(dir.Path()),
      (std::map<std::string, std::string>{{"tarnwick.ini", "[Custom]\nStatics0=v\nStaidx0=i\n"}}));
}

// The moment between opening the lock file and locking it: the holder removes the file and
// lets go, and a third program makes a new one under the name and locks it. The file this call
// opened is free, but it is no longer the lock: the lock is the third program's.
TEST(IniConcurrency, ALockFileRemovedAndMadeAnewWhileOpeningIsNotTakenForTheLock) {
  TempDir dir;
  const std::string lockPath = dir.File("tarnwick.ini.lock");
  std::unique_ptr<HeldLock> holder = Env::Default().AcquireLock(lockPath, 0).Lock;
  ASSERT_NE(holder, nullptr);
  std::unique_ptr<HeldLock> third;
  bool played = false;
  const LockOutcome outcome = AcquireLockFile(lockPath, 0, [&] {
    if (played) return;
    played = true;
    holder.reset();  // removes the file, then lets go
    third = Env::Default().AcquireLock(lockPath, 0).Lock;
  });
  ASSERT_TRUE(played);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(outcome.Lock, nullptr);
  EXPECT_TRUE(outcome.HeldByAnother);
  // Once the third lets go, the lock is free again for a fresh call.
  third.reset();
  EXPECT_NE(Env::Default().AcquireLock(lockPath, 0).Lock, nullptr);
}

// Runs body in a forked child as a user without root's rights (nobody, when the tests run as
// root); its result, or 125 when it could not drop them.
std::unique_ptr<ChildProcess> AsOrdinaryUser(const std::function<int(int report)>& body) {
  return std::make_unique<ChildProcess>([body](int report) {
    if (::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 125;
    }
    return body(report);
  });
}

// A folder the user may not write in (the program unpacked where only an administrator may
// write): the lock file cannot be made, which no waiting changes, so the save fails at once,
// well before the lock's wait would end. Another program's lock is waited for, the whole
// wait. (How long each took is recorded.)
TEST(IniConcurrency, ALockFileThatCannotBeMadeFailsAtOnceAndAHeldOneAfterTheWait) {
  TempDir dir;
  const std::string folder = dir.File("program");
  std::filesystem::create_directory(folder);
  using std::filesystem::perms;
  std::filesystem::permissions(dir.Path(), perms::owner_all | perms::group_read |
                                               perms::group_exec | perms::others_read |
                                               perms::others_exec);
  std::filesystem::permissions(folder, ::getuid() == 0 ? perms::owner_all | perms::group_read |
                                                             perms::group_exec |
                                                             perms::others_read | perms::others_exec
                                                       : perms::owner_read | perms::owner_exec);
  const std::string file = folder + "/tarnwick.ini";
  std::unique_ptr<ChildProcess> child = AsOrdinaryUser([&](int report) {
    const LockOutcome outcome = Env::Default().AcquireLock(file + ".lock", 0);
    if (outcome.Lock || outcome.HeldByAnother) return 1;
    const auto start = std::chrono::steady_clock::now();
    try {
      IniFile(file).WriteString("Custom", "Statics0", "new");
      return 2;
    } catch (const Exception& e) {
      if (e.Message() != "Unable to write to " + file) return 3;
    }
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return ::write(report, &us, sizeof us) == sizeof us ? 0 : 4;
  });
  ASSERT_TRUE(child->Started());
  const std::string took = child->ReadReport(sizeof(int64_t));
  const int status = child->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SnapshotOf(folder).size(), 0u);
  if (took.size() == sizeof(int64_t)) {
    int64_t us;
    std::memcpy(&us, took.data(), sizeof us);
    RecordProperty("ReadOnlyFolderSaveMicroseconds", static_cast<int>(us));
    EXPECT_LT(std::chrono::microseconds(us), kLockWait);
  } else {
    ADD_FAILURE() << "the child reported no time";
  }

  // Held by another program for longer than the save waits.
  TempDir writable;
  const std::string other = writable.File("tarnwick.ini");
  WriteBytes(other, "[Custom]\nStatics0=old\n");
  std::unique_ptr<HeldLock> held = Env::Default().AcquireLock(other + ".lock", 0).Lock;
  ASSERT_NE(held, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(IniFile(other).WriteString("Custom", "Statics0", "new"), Exception);
  const auto waited = std::chrono::steady_clock::now() - start;
  RecordProperty(
      "HeldLockSaveMilliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  EXPECT_GE(waited, kLockWait);
  EXPECT_EQ(ReadBytes(other), "[Custom]\nStatics0=old\n");
}

}  // namespace
#endif
