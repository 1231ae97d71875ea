// A run on a large pair killed with SIGKILL right after each call it makes
// that changes what the disk holds, as its trace numbers them (TracingEnv):
// after each create, rename, removal and sync, each write of its record, and
// writes spread over the copy. Whatever the call, what the pair's names hold
// is one of the states below, each saying what every input, work and record
// name holds: the old pair whole under the inputs, the new pair whole, or
// between the two swaps both pairs whole across the input and work names;
// nothing else. tarnwick-cli's --check tells the state by its status, and the
// next tarnwick-cli Fix ends with the new pair and nothing else.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(CrashTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: the killed runs are forked children, judged through mmap; "
                  "KillTest_windows.cpp kills with TerminateProcess instead";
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Exception.h"
#include "IntentRecord.h"
#include "Restructure.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"
#include "WorkPath.h"
#include "support/ChildProcess.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"
#include "support/TracingEnv.h"

namespace {

using Clock = std::chrono::steady_clock;

// Data bytes of the large pair a user stops; with the index, a pair of about 260 MB, whose
// copy lasts long enough for a signal to come during it.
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
  uint64_t Size = 0;
  uint64_t Hash = 0;
  bool IsIn(const std::string& path) const {
    const Mapped file(path);
    return file.Exists() && file.Size() == Size && file.Hash() == Hash;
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

// What a name of the pair holds, judged against the four files of both pairs.
enum class Held {
  kAbsent,
  kEmpty,
  kOldData,
  kOldIndex,
  kNewData,
  kNewIndex,
  kNewDataStart,   // a start of the new data, cut short: a copy in progress
  kNewIndexStart,  // the same of the new index
  kOther,          // anything else: a damaged state
};

const char* HeldName(Held h) {
  switch (h) {
    case Held::kAbsent:
      return "nothing";
    case Held::kEmpty:
      return "an empty file";
    case Held::kOldData:
      return "the old data";
    case Held::kOldIndex:
      return "the old index";
    case Held::kNewData:
      return "the new data";
    case Held::kNewIndex:
      return "the new index";
    case Held::kNewDataStart:
      return "a start of the new data";
    case Held::kNewIndexStart:
      return "a start of the new index";
    case Held::kOther:
      return "other bytes";
  }
  return "?";
}

// What a kill left: what each of the pair's names holds, what the record says ("none",
// "nothing" for a record that holds no entry yet, a step's name, or "damaged"), and every
// other name in the directory.
struct Left {
  Held Data, Index, DataWork, IndexWork, DataSwap = Held::kAbsent, IndexSwap = Held::kAbsent;
  std::string Record;
  std::vector<std::string> Others;

  std::string Describe() const {
    std::string text = std::string("data: ") + HeldName(Data) + "; index: " + HeldName(Index) +
                       "; work data: " + HeldName(DataWork) +
                       "; work index: " + HeldName(IndexWork) +
                       "; data's swap name: " + HeldName(DataSwap) +
                       "; index's swap name: " + HeldName(IndexSwap) + "; record: " + Record;
    for (const std::string& name : Others) text += "; also " + name;
    return text;
  }
};

// A state a kill may leave: what each name may hold, and what the check and the next Fix
// then say.
struct KillState {
  const char* Name;
  std::vector<Held> Data, Index, DataWork, IndexWork;
  std::vector<std::string> Record;
  int CheckStatus;   // --check's exit status
  bool FixFindsOne;  // the next Fix says it found an interrupted one
  // Where a swap goes in three renames (no exchange), each input passes its swap name.
  std::vector<Held> DataSwap{Held::kAbsent}, IndexSwap{Held::kAbsent};

  bool Matches(const Left& l) const {
    const auto in = [](Held h, const std::vector<Held>& allowed) {
      return std::find(allowed.begin(), allowed.end(), h) != allowed.end();
    };
    return l.Others.empty() && in(l.Data, Data) && in(l.Index, Index) && in(l.DataWork, DataWork) &&
           in(l.IndexWork, IndexWork) && in(l.DataSwap, DataSwap) && in(l.IndexSwap, IndexSwap) &&
           std::find(Record.begin(), Record.end(), l.Record) != Record.end();
  }
};

using H = Held;
const KillState kStates[] = {
    {"the old pair; the record made, no entry in it yet",
     {H::kOldData},
     {H::kOldIndex},
     {H::kAbsent, H::kEmpty},
     {H::kAbsent, H::kEmpty},
     {"nothing"},
     3,
     false},
    {"the old pair; copying",
     {H::kOldData},
     {H::kOldIndex},
     {H::kEmpty, H::kNewDataStart, H::kNewData},
     {H::kEmpty, H::kNewIndexStart, H::kNewIndex},
     {"copying"},
     3,
     true},
    // From here the Fix goes on with the new pair.
    {"the old pair; its copies complete",
     {H::kOldData},
     {H::kOldIndex},
     {H::kNewData},
     {H::kNewIndex},
     {"complete"},
     4,
     true},
    {"between the swaps: the new data in, the old index still in",
     {H::kNewData},
     {H::kOldIndex},
     {H::kOldData},
     {H::kNewIndex},
     {"complete", "data swapped"},
     4,
     true},
    // In three renames: the data's swap, then the index's.
    {"the old data under its swap name",
     {H::kAbsent},
     {H::kOldIndex},
     {H::kNewData},
     {H::kNewIndex},
     {"complete"},
     4,
     true,
     {H::kOldData}},
    {"the new data in, the old data under its swap name",
     {H::kNewData},
     {H::kOldIndex},
     {H::kAbsent},
     {H::kNewIndex},
     {"complete"},
     4,
     true,
     {H::kOldData}},
    {"the new data in, the old index under its swap name",
     {H::kNewData},
     {H::kAbsent},
     {H::kOldData},
     {H::kNewIndex},
     {"data swapped"},
     4,
     true,
     {H::kAbsent},
     {H::kOldIndex}},
    {"the new pair in, the old index under its swap name",
     {H::kNewData},
     {H::kNewIndex},
     {H::kOldData},
     {H::kAbsent},
     {"data swapped"},
     0,
     true,
     {H::kAbsent},
     {H::kOldIndex}},
    {"the new pair; the old pair under the work names",
     {H::kNewData},
     {H::kNewIndex},
     {H::kOldData},
     {H::kOldIndex},
     {"data swapped", "swapped"},
     0,
     true},
    {"the new pair; the old data removed",
     {H::kNewData},
     {H::kNewIndex},
     {H::kAbsent},
     {H::kOldIndex},
     {"swapped"},
     0,
     true},
    // Only the record is left of the run, which the Fix removes without a word.
    {"the new pair; the old pair removed, the record not yet",
     {H::kNewData},
     {H::kNewIndex},
     {H::kAbsent},
     {H::kAbsent},
     {"swapped"},
     0,
     false},
    {"the new pair; nothing of the run",
     {H::kNewData},
     {H::kNewIndex},
     {H::kAbsent},
     {H::kAbsent},
     {"none"},
     0,
     false},
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_ = {dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
    work_ = {MakeWorkPath(inputs_.DataPath), MakeWorkPath(inputs_.IndexPath)};
    record_ = NamesOfPair(inputs_).Record;
    goldenData_ = dir_.File("golden-data");
    goldenIndex_ = dir_.File("golden-index");
  }

  // About 70% of the entries in use, blocks of multiples of 7 bytes with
  // unreferenced bytes between them and some blocks named twice, about
  // dataTarget bytes of data. Written straight to disk; only the index is
  // kept in memory.
  void WriteLargePair(uint64_t dataTarget) {
    PairFixture pair(kEntryCount);
    const uint64_t meanLength = dataTarget / (kEntryCount * 7 / 10);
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

  // Puts the old pair under the input names again, and removes everything of a run unless
  // keepRunsFiles. The run never writes its inputs, so hard links to the golden copies
  // serve; the golden copies are checked at the end to prove it.
  void RestoreOldPair(bool keepRunsFiles = false) {
    for (const std::string* path : {&inputs_.DataPath, &inputs_.IndexPath}) ::unlink(path->c_str());
    if (!keepRunsFiles) {
      for (const std::string& path : {work_.DataPath, work_.IndexPath, record_}) {
        ::unlink(path.c_str());
      }
    }
    ASSERT_EQ(::link(goldenData_.c_str(), inputs_.DataPath.c_str()), 0);
    ASSERT_EQ(::link(goldenIndex_.c_str(), inputs_.IndexPath.c_str()), 0);
  }

  std::unique_ptr<ChildProcess> Start(bool check = false,
                                      const std::string& err = ChildProcess::kNullDevice,
                                      const std::string& out = ChildProcess::kNullDevice) {
    std::vector<std::string> args{inputs_.DataPath, inputs_.IndexPath};
    if (check) args.insert(args.begin(), "--check");
    auto child =
        std::make_unique<ChildProcess>(TARNWICK_CLI, args, "", ChildProcess::Streams{"", out, err});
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
    return std::string("damaged: data ") +
           (oldData   ? "old"
            : newData ? "new"
                      : "neither") +
           ", index " +
           (oldIndex   ? "old"
            : newIndex ? "new"
                       : "neither");
  }

  // What path holds, judged against the files of its family (data or index): golden maps
  // the old and the new file of that family.
  static Held HeldAt(const std::string& path, const Mapped& oldFile, const Mapped& newFile,
                     bool data) {
    const Mapped file(path);
    if (!file.Exists()) return Held::kAbsent;
    if (file.Size() == 0) return Held::kEmpty;
    const auto same = [&](const Mapped& other, size_t n) {
      return file.Bytes() != nullptr && other.Bytes() != nullptr &&
             std::memcmp(file.Bytes(), other.Bytes(), n) == 0;
    };
    if (file.Size() == oldFile.Size() && same(oldFile, file.Size())) {
      return data ? Held::kOldData : Held::kOldIndex;
    }
    if (file.Size() == newFile.Size() && same(newFile, file.Size())) {
      return data ? Held::kNewData : Held::kNewIndex;
    }
    if (file.Size() < newFile.Size() && same(newFile, file.Size())) {
      return data ? Held::kNewDataStart : Held::kNewIndexStart;
    }
    return Held::kOther;
  }

  // What the pair's names hold now, against the golden copies of both pairs.
  Left WhatIsLeft() const {
    const Mapped oldData(goldenData_), oldIndex(goldenIndex_), newData(goldenNewData_),
        newIndex(goldenNewIndex_);
    Left left;
    left.Data = HeldAt(inputs_.DataPath, oldData, newData, true);
    left.Index = HeldAt(inputs_.IndexPath, oldIndex, newIndex, false);
    left.DataWork = HeldAt(work_.DataPath, oldData, newData, true);
    left.IndexWork = HeldAt(work_.IndexPath, oldIndex, newIndex, false);
    left.DataSwap = HeldAt(MakeSwapPath(work_.DataPath), oldData, newData, true);
    left.IndexSwap = HeldAt(MakeSwapPath(work_.IndexPath), oldIndex, newIndex, false);
    const FoundRecord found = ReadIntentRecord(record_, Env::Default());
    switch (found.Found) {
      case FoundRecord::Kind::kNone:
        left.Record = "none";
        break;
      case FoundRecord::Kind::kNothing:
        left.Record = "nothing";
        break;
      case FoundRecord::Kind::kRecord:
        left.Record = StepName(found.Record.Step);
        break;
      default:
        left.Record = "damaged";
        break;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string path = entry.path().string();
      if (path != inputs_.DataPath && path != inputs_.IndexPath && path != work_.DataPath &&
          path != work_.IndexPath && path != MakeSwapPath(work_.DataPath) &&
          path != MakeSwapPath(work_.IndexPath) && path != record_ && path != goldenData_ &&
          path != goldenIndex_ && path != goldenNewData_ && path != goldenNewIndex_) {
        left.Others.push_back(entry.path().filename().string());
      }
    }
    return left;
  }

  TempDir dir_;
  TempDir streams_;  // what the programs write, apart from the pair
  StaticsPaths inputs_;
  StaticsPaths work_;
  std::string record_;
  std::string goldenData_;
  std::string goldenIndex_;
  std::string goldenNewData_ = dir_.File("golden-new-data");
  std::string goldenNewIndex_ = dir_.File("golden-new-index");
  std::string oldIndex_;
  std::string newIndex_;
  Content oldData_;
  Content newData_;
};

// Data bytes of the pair the kills are judged on: pieces enough for kills well inside the
// copy.
constexpr uint64_t kKilledDataTarget = 48ull << 20;
// Kills among the copy's writes, spread from the first to the last.
constexpr size_t kCopyKills = 8;

// A call of a run as its trace passes it when it is made (TracingEnv::AfterEach).
struct MadeCall {
  TracedCall::Kind What;
  int File;
  std::string Path;
  std::string Text;  // Describe's words, which tell two calls apart
};

class CrashKillTest : public CrashTest {
 protected:
  // SIGKILL loses nothing the process wrote, so syncs need not be made.
  CrashKillTest() { options_.ElideSyncs = true; }

  // One whole run of the old pair: its calls, in the order they were made.
  std::vector<MadeCall> TracedRun() {
    RestoreOldPair();
    std::vector<MadeCall> made;
    TracingEnv env(Env::Default(), Known(), options_);
    env.AfterEach([&](const TracedCall& call, size_t) {
      made.push_back({call.What, call.File, call.Path, Describe(call)});
    });
    RecordingObserver observer;
    Restructure(inputs_, observer, env);
    EXPECT_EQ(observer.LastStatus(), "Ready");
    return made;
  }

  // A run of the old pair killed right after the call calls[at] (the calls of a whole run),
  // then judged: what it left is a state of the table, which the check tells by its status
  // and without a change, and from which the next Fix ends with the new pair and nothing else.
  void KillAfter(const std::vector<MadeCall>& calls, size_t at) {
    const std::string& call = calls[at].Text;
    SCOPED_TRACE("killed after call " + std::to_string(at + 1) + ": " + call);
    RestoreOldPair();
    ChildProcess child([&](int) {
      TracingEnv env(Env::Default(), Known(), options_);
      env.AfterEach([&](const TracedCall& made, size_t traced) {
        if (traced != at + 1) return;
        // A run that made other calls than the one traced is not the run the kills are for.
        if (Describe(made) != call) std::_Exit(98);
        ::kill(::getpid(), SIGKILL);
      });
      RecordingObserver observer;
      try {
        Restructure(inputs_, observer, env);
      } catch (const Exception&) {
      }
      return 0;  // not killed: the test below fails on the status
    });
    ASSERT_TRUE(child.Started());
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << (WIFEXITED(status) && WEXITSTATUS(status) == 98 ? "the run's calls differed"
                                                           : "not killed");

    const Left left = WhatIsLeft();
    const KillState* state = nullptr;
    for (const KillState& s : kStates) {
      if (s.Matches(left)) state = &s;
    }
    std::printf("  after %-48s %s\n", call.c_str(), state ? state->Name : "(no state)");
    ASSERT_NE(state, nullptr) << "left a state that is none of the table's: " << left.Describe();
    ++met_[state->Name];

    const int check = Start(true)->Wait();
    EXPECT_TRUE(WIFEXITED(check) && WEXITSTATUS(check) == state->CheckStatus)
        << state->Name << ": " << check;
    EXPECT_EQ(WhatIsLeft().Describe(), left.Describe()) << "the check changed something";
    const std::string out = streams_.File("stdout");
    const int again = Start(false, ChildProcess::kNullDevice, out)->Wait();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
    EXPECT_EQ(ReadBytes(out).starts_with("Found an interrupted Fix"), state->FixFindsOne)
        << ReadBytes(out);
    const Left done{H::kNewData, H::kNewIndex, H::kAbsent, H::kAbsent,
                    H::kAbsent,  H::kAbsent,   "none",     {}};
    EXPECT_EQ(WhatIsLeft().Describe(), done.Describe());
  }

  // The old pair as the traces number its files.
  std::map<std::string, int> Known() const {
    return {{inputs_.DataPath, 1}, {inputs_.IndexPath, 2}};
  }

  TracingOptions options_;
  std::map<std::string, int> met_;  // kills by the state they left
};

TEST_F(CrashKillTest, KilledAfterAnyCallLeavesTheOldOrTheNewPairAndNothingElse) {
  WriteLargePair(kKilledDataTarget);
  // The new pair a whole run writes, which the plain model confirms, and which every kill is
  // judged against.
  std::vector<MadeCall> calls = TracedRun();
  ASSERT_TRUE(newData_.IsIn(inputs_.DataPath));
  ASSERT_TRUE(ContentOf(newIndex_).IsIn(inputs_.IndexPath));
  ASSERT_EQ(::link(inputs_.DataPath.c_str(), goldenNewData_.c_str()), 0);
  ASSERT_EQ(::link(inputs_.IndexPath.c_str(), goldenNewIndex_.c_str()), 0);

  // After every call but the copy's writes, and some of those.
  std::set<int> copies;
  for (const MadeCall& call : calls) {
    if (call.What == TracedCall::Kind::kCreate &&
        (call.Path == work_.DataPath || call.Path == work_.IndexPath)) {
      copies.insert(call.File);
    }
  }
  std::vector<size_t> copyWrites, kills;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].What == TracedCall::Kind::kWrite && copies.count(calls[i].File) != 0) {
      copyWrites.push_back(i);
    } else {
      kills.push_back(i);
    }
  }
  ASSERT_GT(copyWrites.size(), kCopyKills);
  for (size_t k = 0; k < kCopyKills; ++k) {
    kills.push_back(copyWrites[k * (copyWrites.size() - 1) / (kCopyKills - 1)]);
  }
  std::sort(kills.begin(), kills.end());
  for (size_t at : kills) KillAfter(calls, at);

  // Where the file system has no exchange: after each call from the first rename of the
  // swaps to the first removal.
  options_.NoExchange = true;
  calls = TracedRun();
  const auto renames = std::find_if(calls.begin(), calls.end(), [](const MadeCall& c) {
    return c.What == TracedCall::Kind::kRenameNoReplace;
  });
  const auto removals = std::find_if(
      renames, calls.end(), [](const MadeCall& c) { return c.What == TracedCall::Kind::kDelete; });
  ASSERT_NE(renames, removals);
  for (auto at = renames; at != removals; ++at) {
    KillAfter(calls, static_cast<size_t>(at - calls.begin()));
  }

  // Each state of the table was left by some kill.
  for (const KillState& s : kStates) EXPECT_GE(met_[s.Name], 1) << s.Name;

  // Stale work files and a record from the last kill stay: the next run finishes or removes
  // them.
  RestoreOldPair(true);
  const std::unique_ptr<ChildProcess> last = Start();
  ASSERT_TRUE(last->Started());
  const int lastStatus = last->Wait();
  EXPECT_TRUE(WIFEXITED(lastStatus) && WEXITSTATUS(lastStatus) == 0);
  EXPECT_EQ(State(), "new pair");
  // No run wrote into an input.
  EXPECT_TRUE(oldData_.IsIn(goldenData_));
  EXPECT_TRUE(ContentOf(oldIndex_).IsIn(goldenIndex_));
}

// A user who stops a real tarnwick-cli during the copy (Ctrl+C, a
// termination request, a closed terminal): the work files go, the inputs stay,
// the program says so, and the process ends as the signal ends it (a shell
// shows 130, 143, 129).
TEST_F(CrashTest, StoppedDuringTheCopyRemovesTheWorkFiles) {
  WriteLargePair(kDataTarget);
  const std::string err = streams_.File("stderr");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    RestoreOldPair();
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
