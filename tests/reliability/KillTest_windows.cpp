// A run killed with TerminateProcess right after each step of putting its
// pair in place (Windows always swaps in three renames per file, each through
// the run's own handle): --check says what it finds, and the next Fix ends
// with the new pair and nothing left under the work or swap names. The killed
// run is this test program started again for the one case, in the test's
// directory.

#include "api_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Exception.h"
#include "Restructure.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

// Set in the started copy: the directory of the pair it is to run on.
constexpr wchar_t kChildDirectory[] = L"TARNWICK_KILLED_RUN_DIRECTORY";
constexpr int kKill = 9;

struct KillCase {
  const char* Name;
  FaultOp Op;
  int Nth;
  int CheckStatus;  // what --check then exits with
  bool FixFinds;    // the next Fix says it found an interrupted one
};

const KillCase kKillCases[] = {
    {"DataToSwapName", FaultOp::kRenameNoReplace, 1, 4, true},
    {"NewDataIn", FaultOp::kRenameNoReplace, 2, 4, true},
    {"OldDataToWorkName", FaultOp::kRenameNoReplace, 3, 4, true},
    {"IndexToSwapName", FaultOp::kRenameNoReplace, 4, 4, true},
    {"NewIndexIn", FaultOp::kRenameNoReplace, 5, 0, true},
    {"OldIndexToWorkName", FaultOp::kRenameNoReplace, 6, 0, true},
    // The names of the record and the work files, two within each swap, one
    // between the swaps, then the one after both.
    {"AfterTheRecordIsMade", FaultOp::kSyncDir, 1, 3, true},
    {"AfterDirectorySync", FaultOp::kSyncDir, 7, 0, true},
    // Windows cannot remove an open file: the old data goes at the third
    // delete, the first after the files are closed.
    {"AfterOldDataRemoved", FaultOp::kDelete, 2, 0, true},
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.Name; }

std::string ThisProgram() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? NarrowFromWideString(path) : "";
}

std::optional<std::string> ChildDirectory() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = ::GetEnvironmentVariableW(kChildDirectory, dir, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return NarrowFromWideString(dir);
}

// In the started copy: the run, killed where the case says. Never returns.
[[noreturn]] void RunToTheKill(const KillCase& c, const std::string& dir) {
  FaultInjectionEnv env(Env::Default());
  env.SetKillSignal(kKill);
  env.Inject(c.Op, c.Nth, FaultMode::kKillAfter);
  RecordingObserver observer;
  try {
    Restructure({dir + "\\Statics0.mul", dir + "\\Staidx0.mul"}, observer, env);
  } catch (const Exception&) {
  }
  ::ExitProcess(0);  // not killed: the test fails on the status
}

class KillTest : public CliPairTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillTest, CheckSaysWhatItFindsAndTheNextFixFinishes) {
  const KillCase& c = GetParam();
  if (const std::optional<std::string> dir = ChildDirectory()) {
    // The kill skips the fixture's clean-up, so its own empty directory goes now.
    std::error_code ec;
    std::filesystem::remove(NativePath(dir_.Path()), ec);
    RunToTheKill(c, *dir);
  }

  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = Write(pair);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  ASSERT_TRUE(::SetEnvironmentVariableW(kChildDirectory, WidePath(dir_.Path())->c_str()));
  const int status = RunProgram(ThisProgram(), {filter}, dir_.Path(), dir_.File("child.out"),
                                dir_.File("child.err"));
  ::SetEnvironmentVariableW(kChildDirectory, nullptr);
  ASSERT_EQ(status, 128 + kKill) << ReadBytes(dir_.File("child.out"));

  ExpectCheckThenFixFinishes(paths, normal, c.CheckStatus, c.FixFinds);
}

INSTANTIATE_TEST_SUITE_P(Steps, KillTest, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
