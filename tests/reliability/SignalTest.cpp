// A request to end the program (SIGINT, SIGTERM, SIGHUP) while a run copies
// removes the work files and then ends the process as the signal would; one
// that comes while the new pair is put in place waits until that is done.
// Each run is a child process that sends itself the real signal.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(SignalTest, RunsOnPosixOnly) {
  GTEST_SKIP()
      << "not on Windows: it sends POSIX signals; Windows has console control events instead";
}
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Exception.h"
#include "Restructure.h"
#include "SignalDeferral.h"
#include "WorkPath.h"
#include "support/ChildProcess.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

// Sends the process a signal when the run reaches entry `at`.
class SignalAtEntry final : public RestructureObserver {
 public:
  SignalAtEntry(uint32_t at, int signal) : at_(at), signal_(signal) {}
  void ShowStatus(const std::string&) override {}
  void StartProgress(uint32_t) override {}
  void StepProgress() override {
    if (++position_ == at_) ::kill(::getpid(), signal_);
  }

 private:
  uint32_t at_;
  int signal_;
  uint32_t position_ = 0;
};

// Runs body in a child process; its wait status.
int InChild(const std::function<void()>& body) {
  return ChildProcess([&body](int) {
           body();
           return 0;
         })
      .Wait();
}

class SignalTest : public PairTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, DuringTheCopyRemovesTheWorkFilesAndEndsAsTheSignalWould) {
  const int signal = GetParam();
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);

  const int status = InChild([&] {
    SignalAtEntry observer(200000, signal);
    try {
      const SignalDeferral signals;  // as the programs guard a run
      Restructure(paths, observer, signals.Token());
    } catch (const Exception&) {
    }
  });

  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.DataPath)));
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.IndexPath)));
}

TEST_P(SignalTest, DuringTheReplacementWaitsUntilTheNewPairIsInPlace) {
  const int signal = GetParam();
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const StaticsPaths paths = Write(pair);

  const int status = InChild([&] {
    FaultInjectionEnv env(Env::Default());
    env.SetKillSignal(signal);
    env.Inject(FaultOp::kExchange, 1, FaultMode::kKillAfter);  // between the two swaps
    try {
      const SignalDeferral signals;
      Restructure(paths, observer_, env, kEntryCount, signals.Token());
    } catch (const Exception&) {
    }
    if (observer_.LastStatus() == "Ready") ::_exit(42);  // the signal did not end it
  });

  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.DataPath)));
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.IndexPath)));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });

// A signal the program ignores (nohup, for instance) stays ignored.
TEST_F(PairTest, IgnoredHangUpDoesNotStopTheRun) {
  const StaticsPaths paths = Write(SmallPair());
  const int status = InChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    SignalAtEntry observer(200000, SIGHUP);
    const SignalDeferral signals;
    Restructure(paths, observer, signals.Token());
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ReadBytes(paths.DataPath) ==
              ExpectedNormalForm(SmallPair().Index, SmallPair().Data).Data);
}

}  // namespace
#endif
