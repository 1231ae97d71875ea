// Another program (an indexer, a virus scanner) that opens the old pair or the record while a
// run removes them, once the new pair is in place. On Windows its hold refuses the removal: a
// moment's hold is waited for and the run ends as without it; a longer one leaves the file, the
// run says so and keeps its record, and the next Fix removes it, also once the user has edited
// the pair. On POSIX a held file is removed all the same; the longer hold is a refused removal.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Env.h"
#include "Exception.h"
#include "Replacement.h"
#include "Restructure.h"
#include "support/DirectoryState.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the brief hold lasts at least: a scanner's look at a file, and several of the
// removal's growing waits.
constexpr auto kBriefHold = std::chrono::milliseconds(200);

class RemovalWhileHeldTest : public PairTest {
 protected:
  void SetUp() override {
    paths_ = Write(pair_);
    names_ = NamesOfPair(paths_);
    oldData_ = Env::Default().IdentityOf(paths_.DataPath);
    ASSERT_TRUE(oldData_.has_value());
  }

  // Which of the run's removals the scanner comes to: the old data, or the record.
  std::string Target(bool data) const { return data ? names_.Work.DataPath : names_.Record; }

  // Starts the scanner on target right before the first removal of target at which it can
  // open the file (on Windows the run removes its old files once while it still holds them,
  // which keeps the scanner out) and, where target is the old data's work name, finds the old
  // data there.
  void StartScannerAt(const std::string& path, const std::string& target) {
    if (scanner_ || path != target) return;
    if (target == names_.Work.DataPath) {
      const std::optional<FileIdentity> there = Env::Default().IdentityOf(path);
      if (!there || !there->SameFile(*oldData_)) return;
    }
    auto scanner = std::make_unique<OpenedByAnotherProcess>(path, release_.File("release"));
    if (!scanner->Held()) return;
    waitsAtHold_ = WaitsForOtherProgramsSoFar();
    heldSince_ = Clock::now();
    scanner_ = std::move(scanner);
    holding_ = true;
  }

  // Starts the scanner at env's removals of target. Where a hold keeps no name (POSIX), a
  // longer hold is played by refusing target's removals while the scanner holds it, as Windows
  // refuses them.
  void ScanAtRemovals(FaultInjectionEnv& env, const std::string& target, bool refuse) {
    env.BeforeEachDelete([this, target, refuse](const std::string& path) {
      StartScannerAt(path, target);
      return refuse && !kHoldKeepsTheName && holding_ && path == target;
    });
  }

  void LetTheScannerGo() {
    WriteBytes(release_.File("release"), "");
    holding_ = false;
    ASSERT_NE(scanner_, nullptr) << "the scanner never held the file";
    EXPECT_TRUE(scanner_->LetGo());
  }

  std::map<std::string, std::string> NormalPairOnly(const NormalPair& normal) const {
    return {{"Staidx0.mul", normal.Index}, {"Statics0.mul", normal.Data}};
  }

  // Fails the test where the pair's directory does not hold exactly files, by name and bytes;
  // says which names differ rather than printing the bytes.
  void ExpectFiles(const std::map<std::string, std::string>& files) const {
    const std::map<std::string, std::string> there = SnapshotOf(dir_.Path());
    std::string differ;
    for (const auto& [name, bytes] : there) {
      const auto wanted = files.find(name);
      if (wanted == files.end()) {
        differ += " " + name + " (not wanted)";
      } else if (wanted->second != bytes) {
        differ += " " + name + " (other bytes)";
      }
    }
    for (const auto& [name, bytes] : files) {
      if (!there.contains(name)) differ += " " + name + " (missing)";
    }
    EXPECT_EQ(differ, "");
  }

  const PairFixture pair_ = SmallPair();
  const NormalPair normal_ = ExpectedNormalForm(pair_.Index, pair_.Data);
  StaticsPaths paths_;
  PairNames names_;
  std::optional<FileIdentity> oldData_;
  TempDir release_;  // the scanner's release file, outside the pair's directory
  std::unique_ptr<OpenedByAnotherProcess> scanner_;
  std::atomic<bool> holding_{false};
  unsigned waitsAtHold_ = 0;
  Clock::time_point heldSince_;
};

// A hold of a moment, while the old data or the record is being removed: on Windows the
// removal waits for it (the scanner lets go only once the removal has been refused and has
// waited, and no sooner than kBriefHold), and the run ends as without it: plain "Ready", the
// new pair, nothing beside it.
class BriefHoldTest : public RemovalWhileHeldTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BriefHoldTest, LeavesNothingBehind) {
  FaultInjectionEnv env(Env::Default());
  ScanAtRemovals(env, Target(GetParam()), false);
  std::atomic<bool> ended{false};
  std::thread releaser([&] {
    while (!ended && !(holding_ && WaitsForOtherProgramsSoFar() > waitsAtHold_ &&
                       Clock::now() - heldSince_ >= kBriefHold)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WriteBytes(release_.File("release"), "");
  });

  EXPECT_EQ(Restructure(paths_, observer_, env), RunOutcome::kReplaced);
  ended = true;
  releaser.join();

  LetTheScannerGo();
  EXPECT_EQ(observer_.LastStatus(), "Ready");
  ExpectFiles(NormalPairOnly(normal_));
  if (kHoldKeepsTheName) {
    EXPECT_GT(WaitsForOtherProgramsSoFar(), waitsAtHold_) << "not refused while held";
  }
  EXPECT_TRUE(env.OpenFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Held, BriefHoldTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "OldData" : "Record");
});

// How the user changes the pair between the run and the next Fix.
enum class Edit {
  kNone,
  kData,   // Statics0.mul rewritten with other bytes of the same length
  kIndex,  // an empty entry of Staidx0.mul given a block
};

struct LongHold {
  const char* Name;
  bool Data;  // the old data held, or the record
  Edit Then;  // the user's change before the next Fix
};

void PrintTo(const LongHold& c, std::ostream* os) { *os << c.Name; }

const LongHold kLongHolds[] = {
    {"OldDataThenNoEdit", true, Edit::kNone},
    {"OldDataThenDataRewritten", true, Edit::kData},
    {"OldDataThenIndexEntryChanged", true, Edit::kIndex},
    {"RecordThenDataRewritten", false, Edit::kData},
};

// A hold that outlasts the removal's waits: the file stays and the run says so (the record with
// it, so that the next Fix knows the file as the old pair's); the next Fix, once the scanner has
// let go, is not blocked by the pair the user has edited since: it removes what is left by its
// content, then restructures the pair as it now is.
class LongHoldTest : public RemovalWhileHeldTest, public ::testing::WithParamInterface<LongHold> {
 protected:
  // Changes the pair as edit says; the normal form it then has.
  NormalPair EditThePair(Edit edit) {
    std::string data = ReadBytes(paths_.DataPath), index = ReadBytes(paths_.IndexPath);
    switch (edit) {
      case Edit::kNone:
        break;
      case Edit::kData:
        for (char& byte : data) byte = static_cast<char>(~byte);
        WriteBytes(paths_.DataPath, data);
        break;
      case Edit::kIndex: {
        // Entry 3 is empty in the small pair: now the first ten bytes of the data.
        const std::string entry("\0\0\0\0\x0a\0\0\0", 8);
        index.replace(3 * 12, entry.size(), entry);
        WriteBytes(paths_.IndexPath, index);
        break;
      }
    }
    return ExpectedNormalForm(index, data);
  }
};

TEST_P(LongHoldTest, TheNextFixRemovesWhatIsLeft) {
  const LongHold& c = GetParam();
  const std::string target = Target(c.Data);
  {
    FaultInjectionEnv env(Env::Default());
    ScanAtRemovals(env, target, true);

    EXPECT_EQ(Restructure(paths_, observer_, env), RunOutcome::kReplaced);
    EXPECT_TRUE(env.OpenFiles().empty());
  }
  ASSERT_NE(scanner_, nullptr) << "the scanner never held " << target;
  if (kHoldKeepsTheName) {
    EXPECT_GT(WaitsForOtherProgramsSoFar(), waitsAtHold_) << "not waited for";
  }
  std::map<std::string, std::string> left = NormalPairOnly(normal_);
  if (c.Data) {
    // The old pair goes in order, data first: its index stays too.
    EXPECT_EQ(observer_.LastStatus(),
              "Ready. " + names_.Work.DataPath + " and " + names_.Work.IndexPath +
                  " could not be removed yet (another program holds them); the next Fix of "
                  "this pair removes them");
    left["Statics0.org"] = pair_.Data;
    left["Staidx0.org"] = pair_.Index;
  } else {
    EXPECT_TRUE(observer_.LastStatus().starts_with("Ready")) << observer_.LastStatus();
  }
  EXPECT_TRUE(PathExists(names_.Record));
  // (Read once the scanner has let go: a file it holds cannot be read on Windows.)
  LetTheScannerGo();
  left["Statics0.org.tarnwick-intent"] = ReadBytes(names_.Record);
  ExpectFiles(left);

  const NormalPair edited = EditThePair(c.Then);
  RecordingObserver next;
  FaultInjectionEnv env(Env::Default());
  // Ready: the pair rewritten, or, left in normal form, read and not written again.
  const RunOutcome outcome = Restructure(paths_, next, env);
  EXPECT_TRUE(outcome == RunOutcome::kReplaced || outcome == RunOutcome::kAlreadyNormal);
  EXPECT_EQ(next.LastStatus(), "Ready");
  if (c.Data) {
    // Known by its content, not by its name.
    ASSERT_FALSE(next.Statuses.empty());
    EXPECT_NE(next.Statuses.front().find(names_.Work.DataPath + " holds the old data"),
              std::string::npos)
        << next.Statuses.front();
  }
  ExpectFiles(NormalPairOnly(edited));
  EXPECT_TRUE(env.OpenFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LongHoldTest, ::testing::ValuesIn(kLongHolds),
                         [](const auto& info) { return std::string(info.param.Name); });

// A Fix while the scanner still holds the old data cannot remove it, nor use its name for its
// own new data: it stops, and the record stays, so that the Fix after the scanner has let go
// still knows the file as the old pair's and removes it.
TEST_F(RemovalWhileHeldTest, AFixWhileTheOldDataIsStillHeldKeepsTheRecord) {
  FaultInjectionEnv env(Env::Default());
  ScanAtRemovals(env, names_.Work.DataPath, true);
  EXPECT_EQ(Restructure(paths_, observer_, env), RunOutcome::kReplaced);
  ASSERT_NE(scanner_, nullptr);

  RecordingObserver held;
  std::string message;
  try {
    Restructure(paths_, held, env);
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find(names_.Work.DataPath), std::string::npos) << message;
  EXPECT_TRUE(PathExists(names_.Record));
  LetTheScannerGo();
  EXPECT_EQ(ReadBytes(names_.Work.DataPath), pair_.Data);

  // The pair is in normal form by now: read, and not written again.
  RecordingObserver next;
  EXPECT_EQ(Restructure(paths_, next, env), RunOutcome::kAlreadyNormal);
  EXPECT_EQ(next.LastStatus(), "Ready");
  ExpectFiles(NormalPairOnly(normal_));
  EXPECT_TRUE(env.OpenFiles().empty());
}

}  // namespace
