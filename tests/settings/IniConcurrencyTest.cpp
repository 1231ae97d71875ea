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

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Exception.h"
#include "IniFile.h"
#include "SaveLoop.h"
#include "support/ChildProcess.h"
#include "support/DirectoryState.h"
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
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.landedButFailed, 0);
    EXPECT_GT(tally.lastLanded, 0);
    RecordProperty(keys[i] + "FailedSaves", tally.failed);
    tallies[i] = tally;
  }
  IniFile ini(file);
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
  std::unique_ptr<HeldLock> held = Env::Default().AcquireLock(file + ".lock", 0).lock;
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Env::Default().AcquireLock(file + ".lock", 50).lock, nullptr);
  ChildProcess child([&](int) {
    try {
      IniFile(file).WriteString("Custom", "Staidx0", "i");
    } catch (const Exception&) {
      return 1;
    }
    return 0;
  });
  ASSERT_TRUE(child.Started());
  ::usleep(200 * 1000);
  EXPECT_EQ(ReadBytes(file), "[Custom]\nStatics0=v\n");
  held.reset();
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(
      SnapshotOf(dir.Path()),
      (std::map<std::string, std::string>{{"tarnwick.ini", "[Custom]\nStatics0=v\nStaidx0=i\n"}}));
}

}  // namespace
#endif
