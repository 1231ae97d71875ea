// Two programs saving into one settings file at once (two windows started in one directory):
// every save either lands and says so, or fails and changes nothing.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(IniConcurrencyTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: the two saving processes are forked children; "
                  "IniConcurrencyTest_windows.cpp starts them there";
}
#else
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Exception.h"
#include "IniFile.h"
#include "SaveLoop.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"

namespace {

TEST(IniConcurrency, TwoProcessesSavingInALoopLoseNoSaveAndReportEachTruly) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  const std::string keys[] = {"Statics0", "Staidx0"};
  Tally tallies[2];
  pid_t children[2];
  int pipes[2][2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      const Tally tally = SaveInALoop(file, keys[i]);
      const bool sent = ::write(pipes[i][1], &tally, sizeof tally) == sizeof tally;
      ::_exit(sent ? 0 : 1);
    }
    ::close(pipes[i][1]);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(keys[i]);
    Tally tally;
    const ssize_t got = ::read(pipes[i][0], &tally, sizeof tally);
    ::close(pipes[i][0]);
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof tally));
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.landedButFailed, 0);
    EXPECT_GT(tally.lastLanded, 0);
    RecordProperty(keys[i] + "FailedSaves", tally.failed);
    tallies[i] = tally;
  }
  TIniFile ini(file);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ini.ReadString("Custom", keys[i], ""),
              keys[i] + std::to_string(tallies[i].lastLanded));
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
    TIniFile(file).WriteString("Custom", "Statics0", "new");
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
  TIniFile(file).WriteString("Custom", "Statics0", "v");
  EXPECT_EQ(SnapshotOf(dir.Path()),
            (std::map<std::string, std::string>{{"tarnwick.ini", "[Custom]\nStatics0=v\n"}}));

  // Held by another process: the write waits until it lets go.
  std::unique_ptr<HeldLock> held = Env::Default().AcquireLock(file + ".lock", 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Env::Default().AcquireLock(file + ".lock", 50), nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool done = true;
    try {
      TIniFile(file).WriteString("Custom", "Staidx0", "i");
    } catch (const Exception&) {
      done = false;
    }
    ::_exit(done ? 0 : 1);
  }
  ::usleep(200 * 1000);
  EXPECT_EQ(ReadBytes(file), "[Custom]\nStatics0=v\n");
  held.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(
      SnapshotOf(dir.Path()),
      (std::map<std::string, std::string>{{"tarnwick.ini", "[Custom]\nStatics0=v\nStaidx0=i\n"}}));
}

}  // namespace
#endif
