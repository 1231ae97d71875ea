// Another program that does not lock changes an input while a run reads it:
// the run must not put its copy, made from what it read, over that change.
// And a data file that shrinks under the mapping must end the run with a
// message, not a bus error.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(OutsideChangeTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: a held input is opened by nobody else there (share mode 0), so "
                  "no outside change can reach it, and a mapped file cannot be truncated";
}
#else
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "Exception.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

// Does something to the files once the run has reached entry `at`, as another
// program would in the middle of a run.
class MidRunObserver final : public RestructureObserver {
 public:
  MidRunObserver(uint32_t at, std::function<void()> act) : at_(at), act_(std::move(act)) {}
  void ShowStatus(const std::string& text) override { last = text; }
  void StartProgress(uint32_t) override {}
  void StepProgress() override {
    if (++position_ == at_) act_();
  }
  std::string last;

 private:
  uint32_t at_;
  std::function<void()> act_;
  uint32_t position_ = 0;
};

void WriteWithoutLock(const std::string& path, off_t at, const std::string& bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | flags);
  ASSERT_GE(fd, 0) << path;
  const ssize_t put = (flags & O_APPEND) != 0 ? ::write(fd, bytes.data(), bytes.size())
                                              : ::pwrite(fd, bytes.data(), bytes.size(), at);
  ASSERT_EQ(put, static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

struct ChangeCase {
  const char* Name;
  bool ChangesIndex;  // else the data file
  std::function<void(const std::string& path, const std::string& dir)> Change;
};

const ChangeCase kChangeCases[] = {
    {"DataAppended", false,
     [](const std::string& p, const std::string&) { WriteWithoutLock(p, 0, "more", O_APPEND); }},
    {"DataOverwrittenInPlace", false,
     [](const std::string& p, const std::string&) { WriteWithoutLock(p, 3, "XY", 0); }},
    {"IndexOverwrittenInPlace", true,
     [](const std::string& p, const std::string&) { WriteWithoutLock(p, 12, "\x01", 0); }},
    {"DataReplacedByRename", false,
     [](const std::string& p, const std::string& dir) {
       WriteBytes(dir + "/other", "another file");
       ASSERT_EQ(::rename((dir + "/other").c_str(), p.c_str()), 0);
     }},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.Name; }

class OutsideChangeTest : public PairTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OutsideChangeTest, RefusesAndKeepsTheOtherProgramsChange) {
  const ChangeCase& c = GetParam();
  const StaticsPaths paths = Write(SmallPair());
  const std::string& changed = c.ChangesIndex ? paths.IndexPath : paths.DataPath;
  std::string after;
  MidRunObserver observer(300000, [&] {
    c.Change(changed, dir_.Path());
    after = ReadBytes(changed);
  });

  try {
    Restructure(paths, observer);
    ADD_FAILURE() << "the run put its copy over the change";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(e.Message(), ReplaceError::Changed(changed).Message());
  }

  EXPECT_NE(observer.last, "Ready");
  EXPECT_TRUE(ReadBytes(changed) == after);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The last look at the inputs comes after the access is carried over, right
// before the swap: a change made while the access is copied is seen too.
TEST_F(PairTest, ChangeWhileTheAccessIsCarriedOverIsRefused) {
  const StaticsPaths paths = Write(SmallPair());
  std::string after;
  FaultInjectionEnv env(Env::Default());
  env.Before(FaultOp::kCopyAccess, 1, [&] {
    WriteWithoutLock(paths.DataPath, 0, "more", O_APPEND);
    after = ReadBytes(paths.DataPath);
  });

  try {
    Restructure(paths, observer_, env);
    ADD_FAILURE() << "the run put its copy over the change";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(e.Message(), ReplaceError::Changed(paths.DataPath).Message());
  }

  EXPECT_TRUE(ReadBytes(paths.DataPath) == after);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));
}

// The mapped data shrinks under the copy, or the file is read instead and
// shrinks between two reads: "Cannot read file", no signal, no work file.
TEST_F(PairTest, DataTruncatedDuringTheCopyFailsWithAMessage) {
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    PairFixture pair;
    pair.AddData("a gap, so that the pair is not in normal form");
    for (uint32_t n = 0; n < 2000; ++n) pair.SetEntry(n * 100, pair.AddBlock(4096), 4096);
    const StaticsPaths paths = Write(pair);
    FaultInjectionEnv env(Env::Default());
    if (!mapped) env.Inject(FaultOp::kMap, 1, FaultMode::kShort);
    MidRunObserver observer(1000 * 100,
                            [&] { ASSERT_EQ(::truncate(paths.DataPath.c_str(), 0), 0); });

    try {
      Restructure(paths, observer, env);
      ADD_FAILURE() << "the run went on over a truncated file";
    } catch (const FileReadError& e) {
      EXPECT_EQ(e.Message(),
                "Cannot read file " + paths.DataPath + ".\nThe file shrank during the run");
    }

    EXPECT_TRUE(env.OpenFiles().empty());
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == pair.Index);
    EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
    EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));
  }
}

// A read that fails while the data is read instead of mapped.
TEST_F(PairTest, ReadErrorOfUnmappedDataFailsWithAMessage) {
  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  FaultInjectionEnv env(Env::Default());
  env.Inject(FaultOp::kMap, 1, FaultMode::kShort);
  env.InjectFrom(FaultOp::kRead, 2);  // the first read is the index's

  EXPECT_THROW(Restructure(paths, observer_, env), FileReadError);

  EXPECT_TRUE(env.OpenFiles().empty());
  EXPECT_TRUE(ReadBytes(paths.DataPath) == pair.Data);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
}

}  // namespace
#endif
