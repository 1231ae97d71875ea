// Two processes saving the settings file in a loop on Windows, where the lock
// file is deleted by the system when its handle closes and a save's rename can
// meet the other's read: no save is lost, and each reports truly whether it
// landed. The savers are this test program started again, one per key.

#include "api_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "IniFile.h"
#include "SaveLoop.h"
#include "support/ChildProcess.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

// Set in a started copy: "key|settings file".
constexpr wchar_t kSaver[] = L"TARNWICK_SETTINGS_SAVER";

std::optional<std::string> SaverTask() {
  wchar_t task[1024];
  const DWORD n = ::GetEnvironmentVariableW(kSaver, task, 1024);
  if (n == 0 || n >= 1024) return std::nullopt;
  return NarrowFromWideString(task);
}

// Starts this program for the current test with the saver's task set; its
// standard output goes to out.
std::unique_ptr<ChildProcess> StartSaver(const std::string& task, const std::string& out) {
  wchar_t self[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return nullptr;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  ::SetEnvironmentVariableW(kSaver, WidePath(task)->c_str());
  auto saver =
      std::make_unique<ChildProcess>(NarrowFromWideString(self), std::vector<std::string>{filter},
                                     "", ChildProcess::Streams{"", out, ""});
  ::SetEnvironmentVariableW(kSaver, nullptr);
  return saver;
}

TEST(IniConcurrencyWindows, TwoProcessesSavingInALoopLoseNoSaveAndReportEachTruly) {
  if (const std::optional<std::string> task = SaverTask()) {
    const size_t bar = task->find('|');
    const Tally t = SaveInALoop(task->substr(bar + 1), task->substr(0, bar));
    std::printf("tally %d %d %d %d\n", t.Lost, t.LandedButFailed, t.Failed, t.LastLanded);
    std::fflush(stdout);
    ::ExitProcess(0);
  }
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  const std::string keys[] = {"Statics0", "Staidx0"};
  std::unique_ptr<ChildProcess> savers[2];
  for (int i = 0; i < 2; ++i) {
    savers[i] = StartSaver(keys[i] + "|" + file, dir.File(keys[i] + ".out"));
    ASSERT_TRUE(savers[i] != nullptr && savers[i]->Started());
  }
  Tally tallies[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(keys[i]);
    ASSERT_TRUE(savers[i]->WaitAtMost(std::chrono::milliseconds(120000)));
    const std::string out = ReadBytes(dir.File(keys[i] + ".out"));
    const size_t at = out.find("tally ");
    ASSERT_NE(at, std::string::npos) << out;
    Tally& t = tallies[i];
    ASSERT_EQ(std::sscanf(out.c_str() + at, "tally %d %d %d %d", &t.Lost, &t.LandedButFailed,
                          &t.Failed, &t.LastLanded),
              4);
    EXPECT_EQ(t.Lost, 0);
    EXPECT_EQ(t.LandedButFailed, 0);
    EXPECT_GT(t.LastLanded, 0);
    RecordProperty(keys[i] + "FailedSaves", t.Failed);
    ::DeleteFileW(WidePath(dir.File(keys[i] + ".out"))->c_str());
  }
  IniFile ini(file);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ini.ReadString("Custom", keys[i], ""),
              keys[i] + std::to_string(tallies[i].LastLanded));
  }
  // No lock file and no temporary file stays.
  EXPECT_EQ(SnapshotOf(dir.Path()).size(), 1u);
}

// A lock file the save may not open for deleting (here its read-only attribute; a folder a
// standard user may not write in refuses the same way) is no other program's lock: no wait
// makes it go, so the save fails at once, well before the lock's wait would end. (How long
// the save took is recorded.)
TEST(IniConcurrencyWindows, ALockFileThatCannotBeOpenedFailsTheSaveAtOnce) {
  if (SaverTask()) ::ExitProcess(0);
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine grants delete-on-close on a file with the read-only attribute; the "
                    "unpacked run checks a folder a standard user may not write in";
  }
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\r\nStatics0=old\r\n");
  const std::string lockPath = file + ".lock";
  WriteBytes(lockPath, "");
  ASSERT_TRUE(::SetFileAttributesW(WidePath(lockPath)->c_str(), FILE_ATTRIBUTE_READONLY));
  const LockOutcome refused = Env::Default().AcquireLock(lockPath, 0);
  EXPECT_EQ(refused.Lock, nullptr);
  EXPECT_FALSE(refused.HeldByAnother);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(IniFile(file).WriteString("Custom", "Statics0", "new"), Exception);
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty(
      "RefusedLockSaveMicroseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  EXPECT_LT(took, kLockWait);
  EXPECT_TRUE(PathExists(lockPath));
  EXPECT_EQ(ReadBytes(file), "[Custom]\r\nStatics0=old\r\n");
  ::SetFileAttributesW(WidePath(lockPath)->c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Under Wine: a folder that refuses every user a new file (the kernel's sysfs, which refuses
// root too, as a folder under C:\\Program Files refuses a standard user). The lock file
// cannot be made, which no wait changes: the save fails at once, well before the lock's wait
// would end. (How long it took is recorded.)
TEST(IniConcurrencyWindows, AFolderThatRefusesTheLockFileFailsTheSaveAtOnce) {
  if (SaverTask()) ::ExitProcess(0);
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "only under Wine: the folder that refuses every user is its Z:\\sys; "
                    "the read-only lock file stands for it there";
  }
  const std::string folder = "Z:\\sys";
  ASSERT_TRUE(PathExists(folder));
  const std::string file = folder + "\\tarnwick.ini";
  const LockOutcome refused = Env::Default().AcquireLock(file + ".lock", 0);
  EXPECT_EQ(refused.Lock, nullptr);
  EXPECT_FALSE(refused.HeldByAnother);
  const auto start = std::chrono::steady_clock::now();
  try {
    IniFile(file).WriteString("Custom", "Statics0", "new");
    ADD_FAILURE() << "the write succeeded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + file);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty(
      "RefusedFolderSaveMicroseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  EXPECT_LT(took, kLockWait);
  EXPECT_FALSE(PathExists(file));
  EXPECT_FALSE(PathExists(file + ".lock"));
}

// A lock another program holds is waited for, the whole wait; then the save fails and
// changes nothing. (How long it took is recorded.)
TEST(IniConcurrencyWindows, ALockAnotherProgramHoldsFailsTheSaveAfterTheWait) {
  if (SaverTask()) ::ExitProcess(0);
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\r\nStatics0=old\r\n");
  const std::string lockPath = file + ".lock";
  WriteBytes(lockPath, "");
  HeldByAnotherProcess held(lockPath);
  ASSERT_TRUE(held.Held());
  const LockOutcome busy = Env::Default().AcquireLock(lockPath, 50);
  EXPECT_EQ(busy.Lock, nullptr);
  EXPECT_TRUE(busy.HeldByAnother);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(IniFile(file).WriteString("Custom", "Statics0", "new"), Exception);
  const auto waited = std::chrono::steady_clock::now() - start;
  RecordProperty(
      "HeldLockSaveMilliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  EXPECT_GE(waited, kLockWait);
  EXPECT_EQ(ReadBytes(file), "[Custom]\r\nStatics0=old\r\n");
}

}  // namespace
