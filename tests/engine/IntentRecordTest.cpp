// Reading a run's record back: the last entry whose checksum holds is the record, wherever a
// damaged one lies before it; a record with no whole entry is damaged, never obeyed.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "IntentRecord.h"
#include "support/TempDir.h"

namespace {

// A record of three entries, as a run leaves it once the data's swap is durable: copying,
// complete, data swapped; each entry of the same length.
class IntentRecordTest : public ::testing::Test {
 protected:
  IntentRecordTest() {
    IntentRecord last;
    last.Step = FixStep::kDataSwapped;
    last.DataName = "Statics0.mul";
    last.IndexName = "Staidx0.mul";
    last.OldData.Content.Size = 1000;
    last.NewData.Content.Size = 700;
    { Journal written(path_, last, Env::Default()); }
    bytes_ = ReadBytes(path_);
    entry_ = bytes_.size() / 3;
  }

  FoundRecord ReadBack(const std::string& bytes) {
    WriteBytes(path_, bytes);
    return ReadIntentRecord(path_, Env::Default());
  }

  TempDir dir_;
  const std::string path_ = dir_.File("Statics0.org.tarnwick-intent");
  std::string bytes_;
  size_t entry_ = 0;
};

TEST_F(IntentRecordTest, TheLastEntryWhoseChecksumHoldsCounts) {
  ASSERT_EQ(bytes_.size() % 3, 0u);
  // A byte past the entry's magic, among what its checksum covers.
  const auto damage = [this](std::string& bytes, size_t entry) {
    bytes[entry * entry_ + entry_ / 2] ^= 0x20;
  };
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Change;
    FoundRecord::Kind Found;
    FixStep Step;  // for a record
  };
  const Case cases[] = {
      {"three whole entries", [](std::string&) {}, FoundRecord::Kind::kRecord,
       FixStep::kDataSwapped},
      {"the middle entry's checksum fails: the later whole one counts",
       [&](std::string& b) { damage(b, 1); }, FoundRecord::Kind::kRecord, FixStep::kDataSwapped},
      {"the first and the middle entry's checksums fail",
       [&](std::string& b) {
         damage(b, 0);
         damage(b, 1);
       },
       FoundRecord::Kind::kRecord, FixStep::kDataSwapped},
      {"bytes of no entry between two entries: the one after is found by its magic",
       [this](std::string& b) { b.insert(entry_, "torn entry"); }, FoundRecord::Kind::kRecord,
       FixStep::kDataSwapped},
      {"the last entry's checksum fails: the one before it counts",
       [&](std::string& b) { damage(b, 2); }, FoundRecord::Kind::kRecord, FixStep::kComplete},
      {"the last entry cut short: the one before it counts",
       [this](std::string& b) { b.resize(b.size() - entry_ / 3); }, FoundRecord::Kind::kRecord,
       FixStep::kComplete},
      {"the last two entries' checksums fail",
       [&](std::string& b) {
         damage(b, 1);
         damage(b, 2);
       },
       FoundRecord::Kind::kRecord, FixStep::kCopying},
      {"every entry's checksum fails: damaged",
       [&](std::string& b) {
         for (size_t n = 0; n < 3; ++n) damage(b, n);
       },
       FoundRecord::Kind::kDamaged, FixStep::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = bytes_;
    c.Change(bytes);
    const FoundRecord found = ReadBack(bytes);
    EXPECT_EQ(found.Found, c.Found);
    if (c.Found != FoundRecord::Kind::kRecord) continue;
    EXPECT_EQ(found.Record.Step, c.Step) << StepName(found.Record.Step);
    EXPECT_EQ(found.Record.DataName, "Statics0.mul");
    EXPECT_EQ(found.Record.OldData.Content.Size, 1000u);
    EXPECT_EQ(found.Record.NewData.Content.Size, 700u);
  }
}

}  // namespace
