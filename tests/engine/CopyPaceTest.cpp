// The pace of a run's copy: the gauge's steps follow the bytes written and hashed, the writes
// keep within a window of what the background flush has made durable, and a run that stops
// writes nothing after the write under way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundFlush.h"
#include "BlockCopy.h"
#include "Env.h"
#include "Restructure.h"
#include "WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

// A pair of many pieces: blocks of 4096 bytes, spread evenly over the index, so that the
// entries of each piece are as many as its share of the bytes; not in normal form, which a Fix
// would leave as it is.
PairFixture PairOfPieces(uint32_t blocks) {
  PairFixture pair;
  pair.AddData("a byte nothing names, so that a Fix has something to do");
  for (uint32_t n = 0; n < blocks; ++n) {
    pair.SetEntry(n * (kEntryCount / blocks), pair.AddBlock(4096), 4096);
  }
  return pair;
}

// How far the run's reads and writes are, as the file layer sees them: the hashing's pieces
// (the guarded reads of a mapping on the thread that maps the index; 1 MiB each) and the
// writes of the work data file (a piece each). Counted as each call begins, so that the one
// under way counts as done or as not done, as asked.
class Progress {
 public:
  Progress(FaultInjectionEnv& env, const StaticsPaths& paths, const PairFixture& pair)
      : env_(env),
        work_(MakeWorkPath(paths.DataPath)),
        workIndex_(MakeWorkPath(paths.IndexPath)),
        index_(paths.IndexPath) {
    const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
    total_ = static_cast<double>(pair.Data.size() + pair.Index.size() + normal.Data.size());
    sizes_ = {pair.Index.size(), pair.Data.size()};
    for (int n = 1; n <= 100; ++n) {
      env.Before(FaultOp::kWrite, n, [this] {
        const std::string call = env_.CallUnderWay();
        if (call == "write " + work_) ++dataWrites_;
        if (call == "write " + workIndex_) ++indexWrites_;
      });
    }
    // The run maps the index once, on the hashing's thread.
    for (int n = 1; n <= 10; ++n) {
      env.Before(FaultOp::kMap, n, [this] {
        if (env_.CallUnderWay() != "map " + index_) return;
        std::lock_guard lock(mutex_);
        hasher_ = std::this_thread::get_id();
      });
    }
    for (int n = 1; n <= 400; ++n) {
      env.Before(FaultOp::kReadMapped, n, [this] {
        {
          std::lock_guard lock(mutex_);
          if (std::this_thread::get_id() != hasher_) return;
        }
        const int read = ++hashReads_;
        if (read == holdAt_) Hold();
      });
    }
  }

  // Holds the hashing at its nth piece until release() returns true; release is asked again
  // whenever the observer steps.
  void HoldHashingAt(int nth, std::function<bool()> release) {
    holdAt_ = nth;
    release_ = std::move(release);
  }

  // The entries the bytes done stand for, at least (the calls under way not counted) or at
  // most (counted).
  double Entries(bool atMost) const {
    const int open = atMost ? 0 : 1;
    const double read = static_cast<double>(HashedBy(std::max(0, hashReads_.load() - open)));
    const double written = std::max(0, DataWrites() - open) * static_cast<double>(kPieceSize);
    return kEntryCount * (read + written) / total_;
  }

  // The writes of the work data file begun so far; with index, those of the work index file,
  // each begun once its piece's data is written.
  int DataWrites(bool index = false) const { return index ? indexWrites_ : dataWrites_; }

  // The hashing is held now.
  bool Holding() const { return holding_; }

  void Stepped() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  bool held = false;  // the hashing was held and let go

 private:
  // The bytes the hashing has done after calls pieces: the index, then the data, in pieces
  // of 1 MiB.
  uint64_t HashedBy(int calls) const {
    uint64_t bytes = 0;
    for (const uint64_t size : sizes_) {
      for (uint64_t at = 0; calls > 0 && at < size; --calls) {
        const uint64_t got = std::min<uint64_t>(size - at, 1 << 20);
        at += got;
        bytes += got;
      }
    }
    return bytes;
  }

  void Hold() {
    holding_ = true;
    std::unique_lock lock(mutex_);
    // Guarded, so that a run that never steps while the hashing waits fails rather than hangs;
    // looked at again as the steps come, and now and then for the bytes that have come since.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(held = release_()) && std::chrono::steady_clock::now() < giveUp) {
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    holding_ = false;
  }

  FaultInjectionEnv& env_;
  std::string work_, workIndex_, index_;
  std::thread::id hasher_;
  std::atomic<bool> holding_{false};
  std::atomic<int> dataWrites_{0}, indexWrites_{0};
  double total_ = 0;
  std::vector<uint64_t> sizes_;
  std::atomic<int> hashReads_{0};
  int holdAt_ = 0;
  std::function<bool()> release_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

class SteppingObserver final : public RestructureObserver {
 public:
  explicit SteppingObserver(Progress& progress) : progress_(progress) {}
  void ShowStatus(const std::string& text) override { last = text; }
  void StartProgress(uint32_t) override {}
  void StepProgress() override {
    const uint32_t step = ++steps;
    // Never ahead of the bytes: this step is the bytes' own, or the one they round up to.
    if (step > progress_.Entries(true) + 1) ++ahead;
    if (step == kEntryCount && progress_.Holding()) lastBeforeTheHashing = true;
    progress_.Stepped();
  }
  std::string last;
  std::atomic<uint32_t> steps{0};
  int ahead = 0;
  bool lastBeforeTheHashing = false;

 private:
  Progress& progress_;
};

struct HoldCase {
  const char* Name;
  int Read;  // the hashing's piece it is held at
  // Let go once the bytes and the steps are there.
  bool (*Release)(const Progress& progress, uint32_t steps);
};

const HoldCase kHoldCases[] = {
    // Held at its third piece, 2 MiB of the 17 MB hashed: let go once 4 of the 11 pieces are
    // written and the steps have come to where the bytes stand.
    {"AtItsStart", 3,
     [](const Progress& p, uint32_t steps) {
       return p.DataWrites() >= 4 && steps + 2 >= p.Entries(false);
     }},
    // Held at the data's last piece (after the index's 5 and the data's 11): let go once every
    // piece is written and the steps have come to where the bytes stand; the last step waits
    // for the hashing.
    {"AtItsEnd", 17,
     [](const Progress& p, uint32_t steps) {
       return p.DataWrites(true) == 11 && steps + 2 >= p.Entries(false);
     }},
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.Name; }

class HeldHashingTest : public PairTest, public ::testing::WithParamInterface<HoldCase> {};

// The hashing of the old pair held: the steps go on with the bytes written, never ahead of
// the bytes done, and the last one comes once the hashing has ended.
TEST_P(HeldHashingTest, TheStepsFollowTheBytesWrittenAndHashed) {
  const HoldCase& c = GetParam();
  const PairFixture pair = PairOfPieces(3000);
  const StaticsPaths paths = Write(pair);
  FaultInjectionEnv env(Env::Default());
  Progress progress(env, paths, pair);
  SteppingObserver observer(progress);
  progress.HoldHashingAt(c.Read, [&] { return c.Release(progress, observer.steps); });

  Restructure(paths, observer, env);

  EXPECT_TRUE(progress.held) << "the steps did not come while the hashing waited";
  EXPECT_EQ(observer.ahead, 0);
  EXPECT_FALSE(observer.lastBeforeTheHashing);
  EXPECT_EQ(observer.steps, kEntryCount);
  EXPECT_EQ(observer.last, "Ready");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == ExpectedNormalForm(pair.Index, pair.Data).Data);
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldHashingTest, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A stop that comes as the copy writes: the write under way is its last, and nothing is
// synced; the work files go and the old pair stays.
TEST_F(PairTest, AStopDuringTheCopyWritesNothingMore) {
  const PairFixture pair = PairOfPieces(3000);
  const StaticsPaths paths = Write(pair);
  const std::string work = MakeWorkPath(paths.DataPath);
  for (const int nth : {1, 4, 9}) {
    SCOPED_TRACE(nth);
    FaultInjectionEnv env(Env::Default());
    std::atomic<int> stop{0};
    int writesAtStop = 0, syncsAtStop = 0, flushesAtStop = 0, dataWrites = 0;
    for (int n = 1; n <= 60; ++n) {
      env.Before(FaultOp::kWrite, n, [&] {
        if (stop != 0) return;
        if (env.CallUnderWay() != "write " + work || ++dataWrites != nth) return;
        writesAtStop = env.Count(FaultOp::kWrite);
        syncsAtStop = env.Count(FaultOp::kSync);
        flushesAtStop = env.Count(FaultOp::kFlush);
        stop = 1;
      });
    }
    RecordingObserver observer;

    EXPECT_EQ(Restructure(paths, observer, env, kEntryCount, StopToken(stop)),
              RunOutcome::kStopped);

    ASSERT_EQ(stop, 1);
    EXPECT_EQ(env.Count(FaultOp::kWrite), writesAtStop);
    EXPECT_EQ(env.Count(FaultOp::kSync), syncsAtStop);
    // A flush the write before asked for may not have begun when the stop comes, and the
    // write under way asks for one; no other (on a slow build both begin after the stop).
    EXPECT_LE(env.Count(FaultOp::kFlush), flushesAtStop + 2);
    EXPECT_FALSE(PathExists(work));
    EXPECT_FALSE(PathExists(MakeWorkPath(paths.IndexPath)));
    EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
    EXPECT_TRUE(env.OpenFiles().empty());
  }
}

// A file whose flush takes its time, as a slow disk's does: one flush held until the test
// lets it go.
class SlowFile final : public OutputFile {
 public:
  void Append(const void*, size_t) override {}
  void Sync() override {}
  void SyncData() override {
    std::unique_lock lock(mutex_);
    ++flushes;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
  }
  FileIdentity Identity() const override { return {}; }
  void Close() override {}
  size_t ReadAt(uint64_t, void*, size_t) override { return 0; }
  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    body(nullptr, 0);
  }
  void ReadMapped(const std::function<void()>& read) override { read(); }

  void WaitForFlush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return flushes > 0; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  int Flushes() {
    std::lock_guard lock(mutex_);
    return flushes;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = true;
  int flushes = 0;
};

// While a flush is under way the writers go on only to a window's worth past what the last
// finished flush covered; a copy that stops lets them go at once, and no flush begins after.
TEST(BackgroundFlushTest, WritersWaitForTheWindowAndAStopLetsThemGo) {
  SlowFile file;
  std::atomic<uint64_t> appended{0};
  bool letGo = false;
  {
    BackgroundFlush flush(file);
    std::thread writer([&] {
      while (appended < (uint64_t{64} << 20)) {
        if (!flush.MayAppend()) {
          letGo = true;
          return;
        }
        appended += kPieceSize;
        flush.Appended(kPieceSize);
      }
    });
    file.WaitForFlush();
    // The window is open to the first flush's bytes and a window past them.
    while (appended < BackgroundFlush::kMinWindow) std::this_thread::yield();
    flush.Release();
    writer.join();
    file.LetGo();
  }
  EXPECT_TRUE(letGo);
  EXPECT_GE(appended, BackgroundFlush::kMinWindow);
  EXPECT_LE(appended, BackgroundFlush::kMinWindow + kPieceSize);
  EXPECT_EQ(file.Flushes(), 1);
}

}  // namespace
