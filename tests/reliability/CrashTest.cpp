// A real tarnwick-cli killed with SIGKILL at many moments of a run on a large
// pair: whatever the moment, the files under the input names are the old pair
// or the new pair, or, between the two swaps, the new data beside the old
// index with the rest of both pairs whole under the work names. The check
// says which, and the next Fix ends with the new pair.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(CrashTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: it spawns, times and kills the child with POSIX calls "
                  "(posix_spawn, SIGKILL, mmap); no TerminateProcess counterpart yet";
}
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"
#include "WorkPath.h"
#include "support/ChildProcess.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Data bytes of the large pair; with the index, a pair of about 260 MB.
constexpr uint64_t kDataTarget = 256ull << 20;

// A 64-bit hash of a byte stream, the same however the stream is cut.
class StreamHash {
 public:
  void Add(const uint8_t* p, size_t n) {
    while (n > 0 && fill_ > 0) {
      Put(*p++);
      --n;
    }
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      Mix(word);
    }
    while (n-- > 0) Put(*p++);
  }
  uint64_t Value() const {
    uint64_t h = h_ ^ (carry_ * 0x9E3779B97F4A7C15ull) ^ (length_ + fill_);
    h ^= h >> 31;
    return h * 0xBF58476D1CE4E5B9ull;
  }

 private:
  void Put(uint8_t byte) {
    carry_ |= static_cast<uint64_t>(byte) << (8 * fill_);
    if (++fill_ == 8) {
      const uint64_t word = carry_;
      carry_ = 0;
      fill_ = 0;
      Mix(word);
    }
  }
  void Mix(uint64_t word) {
    h_ = (h_ ^ word) * 0x100000001B3ull;
    h_ ^= h_ >> 29;
    length_ += 8;
  }
  uint64_t h_ = 0xCBF29CE484222325ull;
  uint64_t carry_ = 0;
  unsigned fill_ = 0;
  uint64_t length_ = 0;
};

// A file mapped read-only for the length of a check.
class Mapped {
 public:
  explicit Mapped(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      size_ = static_cast<size_t>(st.st_size);
      exists_ = true;
      if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) bytes_ = static_cast<const uint8_t*>(p);
      }
    }
    ::close(fd);
  }
  ~Mapped() {
    if (bytes_ != nullptr) ::munmap(const_cast<uint8_t*>(bytes_), size_);
  }
  bool Exists() const { return exists_; }
  size_t Size() const { return size_; }
  const uint8_t* Bytes() const { return bytes_; }
  uint64_t Hash() const {
    StreamHash h;
    if (bytes_ != nullptr) h.Add(bytes_, size_);
    return h.Value();
  }

 private:
  bool exists_ = false;
  size_t size_ = 0;
  const uint8_t* bytes_ = nullptr;
};

// What one file must hold: its size and hash.
struct Content {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool IsIn(const std::string& path) const {
    const Mapped file(path);
    return file.Exists() && file.Size() == size && file.Hash() == hash;
  }
};

Content ContentOf(const std::string& bytes) {
  StreamHash h;
  h.Add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return {bytes.size(), h.Value()};
}

uint64_t NextRandom(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_ = {dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
    work_ = {MakeWorkPath(inputs_.DataPath), MakeWorkPath(inputs_.IndexPath)};
    goldenData_ = dir_.File("golden-data");
    goldenIndex_ = dir_.File("golden-index");
    WriteLargePair();
  }

  // About 70% of the entries in use, blocks of multiples of 7 bytes with
  // unreferenced bytes between them and some blocks named twice. Written
  // straight to disk; only the index is kept in memory.
  void WriteLargePair() {
    PairFixture pair(kEntryCount);
    const uint64_t meanLength = kDataTarget / (kEntryCount * 7 / 10);
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint64_t at = 0;
    uint32_t lastOffset = 0, lastLength = 0;
    for (uint32_t n = 0; n < kEntryCount; ++n) {
      const uint64_t r = NextRandom(state);
      if (r % 10 >= 7) continue;
      if (lastLength != 0 && r % 97 == 0) {
        pair.SetEntry(n, lastOffset, lastLength);
        continue;
      }
      at += (r >> 8) % 48;  // unreferenced bytes
      const auto length = static_cast<uint32_t>(7 * (1 + (r >> 16) % (2 * meanLength / 7)));
      pair.SetEntry(n, static_cast<uint32_t>(at), length);
      lastOffset = static_cast<uint32_t>(at);
      lastLength = length;
      at += length;
    }
    oldIndex_ = pair.Index;

    std::vector<uint64_t> chunk(1 << 17);
    const int fd = ::open(goldenData_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (uint64_t written = 0; written < at;) {
      for (auto& word : chunk) word = NextRandom(state);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size() * 8, at - written));
      ASSERT_EQ(::write(fd, chunk.data(), n), static_cast<ssize_t>(n));
      written += n;
    }
    ::close(fd);
    WriteBytes(goldenIndex_, oldIndex_);

    // The new pair by the plain model, streamed over the mapped data.
    const Mapped data(goldenData_);
    ASSERT_EQ(data.Size(), at);
    oldData_ = {data.Size(), data.Hash()};
    newIndex_ = oldIndex_;
    StreamHash newData;
    uint64_t running = 0;
    for (uint32_t n = 0; n < kEntryCount; ++n) {
      const auto entry = StaticsIndexEntry::Decode(
          reinterpret_cast<const uint8_t*>(oldIndex_.data()) + size_t{n} * kEntrySize);
      auto* out = reinterpret_cast<uint8_t*>(newIndex_.data()) + size_t{n} * kEntrySize;
      if (entry.IsInUse()) {
        newData.Add(data.Bytes() + entry.BlockOffset, entry.BlockLength);
        SetEntryBlockOffset(out, static_cast<uint32_t>(running));
        running += entry.BlockLength;
      } else {
        MakeEntryEmpty(out);
      }
    }
    newData_ = {running, newData.Value()};
  }

  // Puts the old pair under the input names again. The run never writes its
  // inputs, so hard links to the golden copies serve; the golden copies are
  // checked at the end to prove it.
  void RestoreOldPair(bool removeWorkFiles) {
    for (const std::string* path : {&inputs_.DataPath, &inputs_.IndexPath}) ::unlink(path->c_str());
    if (removeWorkFiles) {
      ::unlink(work_.DataPath.c_str());
      ::unlink(work_.IndexPath.c_str());
    }
    ASSERT_EQ(::link(goldenData_.c_str(), inputs_.DataPath.c_str()), 0);
    ASSERT_EQ(::link(goldenIndex_.c_str(), inputs_.IndexPath.c_str()), 0);
  }

  std::unique_ptr<ChildProcess> Start(bool check = false,
                                      const std::string& err = ChildProcess::kNullDevice) {
    std::vector<std::string> args{inputs_.DataPath, inputs_.IndexPath};
    if (check) args.insert(args.begin(), "--check");
    auto child = std::make_unique<ChildProcess>(
        TARNWICK_CLI, args, "", ChildProcess::Streams{"", ChildProcess::kNullDevice, err});
    EXPECT_TRUE(child->Started()) << "cannot start " << TARNWICK_CLI;
    return child;
  }

  // The state under the input names, or what is wrong.
  std::string State() {
    const bool oldIndex = ContentOf(oldIndex_).IsIn(inputs_.IndexPath);
    const bool newIndex = ContentOf(newIndex_).IsIn(inputs_.IndexPath);
    const bool oldData = oldData_.IsIn(inputs_.DataPath);
    const bool newData = !oldData && newData_.IsIn(inputs_.DataPath);
    if (oldData && oldIndex) return "old pair";
    if (newData && newIndex) return "new pair";
    if (newData && oldIndex && ContentOf(newIndex_).IsIn(work_.IndexPath) &&
        oldData_.IsIn(work_.DataPath)) {
      return "between the swaps";
    }
    return std::string("damaged: data ") +
           (oldData   ? "old"
            : newData ? "new"
                      : "neither") +
           ", index " +
           (oldIndex   ? "old"
            : newIndex ? "new"
                       : "neither");
  }

  // Where a run is, judged from its work files.
  std::string Phase() const {
    const off_t data = SizeOf(work_.DataPath);
    const off_t index = SizeOf(work_.IndexPath);
    const bool dataSwapped = SizeOf(inputs_.DataPath) == static_cast<off_t>(newData_.size);
    if (data < 0 && index < 0) return dataSwapped ? "after the swaps" : "starting";
    if (index < static_cast<off_t>(oldIndex_.size())) {
      return data >= 0 ? "copying" : "starting";
    }
    return dataSwapped ? "swapping" : "syncing";
  }

  TempDir dir_;
  StaticsPaths inputs_;
  StaticsPaths work_;
  std::string goldenData_;
  std::string goldenIndex_;
  std::string oldIndex_;
  std::string newIndex_;
  Content oldData_;
  Content newData_;
};

TEST_F(CrashTest, KilledAtAnyMomentLeavesOldOrNewPair) {
  const auto indexWritten = [this] {
    return SizeOf(work_.IndexPath) == static_cast<off_t>(oldIndex_.size());
  };
  // The data input takes the new data's size when its swap is made.
  const auto dataSwapped = [this] {
    return SizeOf(inputs_.DataPath) == static_cast<off_t>(newData_.size);
  };

  // One whole run first, unwatched, so that the pair is in the page cache as
  // it is for every later run (a cold first run would set the moments too
  // late); then one watched: when its copy ends and when it starts
  // swapping, and that it writes the new pair.
  RestoreOldPair(true);
  ASSERT_EQ(Start()->Wait(), 0);
  RestoreOldPair(true);
  const auto begun = Clock::now();
  const std::unique_ptr<ChildProcess> first = Start();
  ASSERT_TRUE(first->Started());
  Clock::duration copied{}, swapped{};
  std::optional<int> firstEnd;
  while (!(firstEnd = first->WaitAtMost(std::chrono::milliseconds(0)))) {
    if (copied == Clock::duration{} && indexWritten()) copied = Clock::now() - begun;
    if (swapped == Clock::duration{} && dataSwapped()) swapped = Clock::now() - begun;
  }
  const auto runTime = Clock::now() - begun;
  const int firstStatus = *firstEnd;
  ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
  ASSERT_EQ(State(), "new pair");
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("a whole run: %lld ms, copy done at %lld ms, swapping at %lld ms\n", ms(runTime),
              ms(copied), ms(swapped));
  if (copied == Clock::duration{}) copied = runTime / 2;
  if (swapped < copied) swapped = runTime;

  // Each moment waits for a condition a run passes through, then a delay.
  struct Moment {
    std::string name;
    std::function<bool()> reached;
    Clock::duration delay;
  };
  std::vector<Moment> moments;
  const auto begin = [] { return true; };
  using std::chrono::microseconds;
  for (auto delay : {0, 3000}) {
    moments.push_back({"start +" + std::to_string(delay) + "us", begin, microseconds(delay)});
  }
  for (int i = 1; i <= 10; ++i) {
    moments.push_back({"copy " + std::to_string(i) + "/11", begin, copied * i / 11});
  }
  for (auto delay : {0, 1000}) {
    moments.push_back(
        {"index written +" + std::to_string(delay) + "us", indexWritten, microseconds(delay)});
  }
  for (int i = 1; i <= 6; ++i) {
    moments.push_back(
        {"sync " + std::to_string(i) + "/7", begin, copied + (swapped - copied) * i / 7});
  }
  for (auto delay : {0, 0, 0, 100}) {
    moments.push_back(
        {"data swapped +" + std::to_string(delay) + "us", dataSwapped, microseconds(delay)});
  }
  const auto bothSwapped = [this] {
    return !PathExists(work_.IndexPath) &&
           SizeOf(inputs_.DataPath) == static_cast<off_t>(newData_.size);
  };
  // What --check says of each state, by its exit status.
  const std::map<std::string, int> checkStatus = {
      {"old pair", 3}, {"new pair", 0}, {"between the swaps", 4}};
  for (int i = 0; i < 2; ++i) moments.push_back({"index swapped", bothSwapped, {}});

  std::map<std::string, int> states;
  std::map<std::string, int> phases;
  const Clock::duration limit = std::chrono::seconds(30);
  int kills = 0;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    bool reached = false, killed = false;
    std::string phase;
    // Runs differ in length on a loaded machine: a run that ended before its moment is tried
    // again with half the delay, so that the moments still fall within a run.
    Clock::duration delay = moment.delay;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt, delay /= 2) {
      RestoreOldPair(true);
      const std::unique_ptr<ChildProcess> child = Start();
      ASSERT_TRUE(child->Started());
      const auto start = Clock::now();
      // Polls without sleeping so that short windows are caught.
      while (!(reached = moment.reached()) &&
             Clock::now() - start < std::max(runTime * 10, limit)) {
      }
      const auto at = Clock::now() + delay;
      while (Clock::now() < at) {
      }
      phase = Phase();
      child->Signal(SIGKILL);
      const int status = child->Wait();
      killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    if (killed) ++kills;
    ++phases[killed ? phase : "after the run"];
    const std::string state = State();
    ++states[state];
    std::printf("  %-24s %-26s -> %s%s\n", moment.name.c_str(), phase.c_str(), state.c_str(),
                reached ? "" : " (moment not reached)");
    EXPECT_EQ(state.rfind("damaged", 0), std::string::npos) << state;

    // The check tells the state apart, and the next Fix ends with the new pair.
    const int check = Start(true)->Wait();
    if (checkStatus.count(state) != 0) {
      EXPECT_TRUE(WIFEXITED(check) && WEXITSTATUS(check) == checkStatus.at(state)) << check;
    }
    const int again = Start()->Wait();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
    EXPECT_EQ(State(), "new pair");
    for (const std::string& name : {work_.DataPath, work_.IndexPath, MakeSwapPath(work_.DataPath),
                                    MakeSwapPath(work_.IndexPath)}) {
      EXPECT_FALSE(PathExists(name)) << name;
    }
  }

  std::string summary;
  for (const auto& [phase, count] : phases) summary += phase + ": " + std::to_string(count) + "; ";
  summary += "\n  left: ";
  for (const auto& [state, count] : states) summary += state + ": " + std::to_string(count) + "; ";
  std::printf("%d kills, killed while %s\n", kills, summary.c_str());
  RecordProperty("Kills", kills);
  EXPECT_GE(kills, 20);
  EXPECT_GE(states["old pair"], 1);

  // Stale work files from the last kill stay: the next run must overwrite them.
  RestoreOldPair(false);
  const std::unique_ptr<ChildProcess> last = Start();
  ASSERT_TRUE(last->Started());
  const int lastStatus = last->Wait();
  EXPECT_TRUE(WIFEXITED(lastStatus) && WEXITSTATUS(lastStatus) == 0);
  EXPECT_EQ(State(), "new pair");
  EXPECT_FALSE(PathExists(work_.DataPath));
  EXPECT_FALSE(PathExists(work_.IndexPath));
  // No run wrote into an input.
  EXPECT_TRUE(oldData_.IsIn(goldenData_));
  EXPECT_TRUE(ContentOf(oldIndex_).IsIn(goldenIndex_));
}

// A user who stops a real tarnwick-cli during the copy (Ctrl+C, a
// termination request, a closed terminal): the work files go, the inputs stay,
// the program says so, and the process ends as the signal ends it (a shell
// shows 130, 143, 129).
TEST_F(CrashTest, StoppedDuringTheCopyRemovesTheWorkFiles) {
  const std::string err = dir_.File("stderr");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    RestoreOldPair(true);
    const std::unique_ptr<ChildProcess> child = Start(false, err);
    ASSERT_TRUE(child->Started());
    const auto start = Clock::now();
    while (SizeOf(work_.DataPath) < (1 << 20) && Clock::now() - start < std::chrono::seconds(30)) {
    }
    ASSERT_LT(SizeOf(work_.IndexPath), static_cast<off_t>(oldIndex_.size())) << "copy over";
    child->Signal(signal);
    const int status = child->Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    // Said at once, and then what became of the pair.
    EXPECT_EQ(ReadBytes(err), "Stopping...\nStopped: nothing was changed.\n");
    EXPECT_EQ(State(), "old pair");
    EXPECT_FALSE(PathExists(work_.DataPath));
    EXPECT_FALSE(PathExists(work_.IndexPath));
  }
}

}  // namespace
#endif
