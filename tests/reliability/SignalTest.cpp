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
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

// Ctrl+C as tarnwick-cli takes it, on a slow disk (each write of the copy takes a while) with
// the progress bar drawn: the bar blanked out and "Stopping..." at once in its place, on a line
// of its own, a second Ctrl+C acknowledged, and no write after the one under way; then the
// signal's end.
TEST_F(PairTest, CtrlCIsSaidAtOnceOnALineOfItsOwnAndTheCopyWritesNoMore) {
  PairFixture pair;
  pair.AddData("a byte nothing names: the pair is not in normal form, so there is a copy");
  for (uint32_t n = 0; n < 3000; ++n) pair.SetEntry(n * 100, pair.AddBlock(4096), 4096);
  const StaticsPaths paths = Write(pair);
  const std::string err = dir_.File("stderr"), counts = dir_.File("counts");
  const std::string work = MakeWorkPath(paths.DataPath);

  const int status = InChild([&] {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(41);
    std::atomic<size_t> barLine{0};
    const SignalDeferral signals(StopNotice{"Stopping...", "Still stopping.", &barLine});
    FaultInjectionEnv env(Env::Default());
    int dataWrites = 0, writesAtSignal = 0;
    for (int n = 1; n <= 60; ++n) {
      env.Before(FaultOp::kWrite, n, [&] {
        if (env.CallUnderWay() != "write " + work) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk
        if (++dataWrites != 3) return;
        // The bar as the terminal shows it, its line unfinished; then Ctrl+C, twice.
        const char bar[] = "\r[##      ]  20%";
        if (::write(STDERR_FILENO, bar, sizeof bar - 1) < 0) ::_exit(42);
        barLine = sizeof bar - 2;  // its length, the carriage return not counted
        writesAtSignal = env.Count(FaultOp::kWrite);
        ::raise(SIGINT);
        ::raise(SIGINT);
      });
    }
    RecordingObserver observer;
    Restructure(paths, observer, env, kEntryCount, signals.Token());
    WriteBytes(counts, std::to_string(writesAtSignal) + " " +
                           std::to_string(env.Count(FaultOp::kWrite)) + " " +
                           std::to_string(env.Count(FaultOp::kSync)));
  });

  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(ReadBytes(err), "\r[##      ]  20%\r" + std::string(15, ' ') +
                                "\rStopping...\nStill stopping.\n");
  const std::string written = ReadBytes(counts);
  const size_t blank = written.find(' ');
  ASSERT_NE(blank, std::string::npos) << written;
  // The write under way was the last; nothing was made durable after it.
  EXPECT_EQ(written.substr(0, blank), written.substr(blank + 1, written.rfind(' ') - blank - 1));
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
  EXPECT_FALSE(PathExists(work));
  EXPECT_FALSE(PathExists(MakeWorkPath(paths.IndexPath)));
}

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
