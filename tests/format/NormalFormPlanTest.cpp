// The plan of a pair's normal form, checked against the plain model of the
// test fixtures: the normal index, the blocks in order, the cuts, and the
// entries a copy could not place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NormalFormPlan.h"
#include "support/PairFixture.h"

namespace {

constexpr uint32_t kCount = kLayoutEntries;  // entries of each fixture
constexpr uint64_t kCut = 10;    // bytes of packed data between cuts

IndexBytes BytesOf(const std::string& index) {
  IndexBytes bytes = IndexBytes::ForOverwrite(index.size());
  std::memcpy(bytes.Bytes.get(), index.data(), index.size());
  return bytes;
}

// The layouts of the plan's own: cuts, and the entries of an index cut short.
const std::vector<PairLayout> kLayouts = SharedLayoutsAnd({
    {"BlocksAcrossAndAtCuts",
     [](PairFixture& p) {
       const uint32_t a = p.AddBlock(40);
       p.SetEntry(4, a, 35);      // holds the bytes of the first three cuts
       p.SetEntry(5, a + 1, 5);   // ends exactly at the fourth
       p.SetEntry(6, a, 0);       // empty between them
       p.SetEntry(9, a + 3, 10);  // begins exactly at the fourth
       p.SetEntry(10, a + 2, 1);  // begins exactly at the fifth, the last byte
     }},
    {"AlreadyNormal",
     [](PairFixture& p) {
       p.SetEntry(2, p.AddBlock(7), 7);
       p.SetEntry(5, p.AddBlock(14), 14);
     }},
    {"InOrderOneByteLate",
     [](PairFixture& p) {
       p.AddData("x");
       p.SetEntry(2, p.AddBlock(7), 7);
       p.SetEntry(5, p.AddBlock(14), 14);
     }},
    {"PartialEntryAtTheEndIsNoEntry",
     [](PairFixture& p) {
       p.SetEntry(0, p.AddBlock(12), 12);
       p.Index += p.Index.substr(0, 11);
     }},
});

class NormalFormPlanTest : public ::testing::TestWithParam<PairLayout> {};

TEST_P(NormalFormPlanTest, AgreesWithThePlainModel) {
  PairFixture pair(kCount);
  GetParam().Build(pair);
  const NormalPair model = ExpectedNormalForm(pair.Index, pair.Data, kCount);
  const uint32_t whole = static_cast<uint32_t>(pair.Index.size() / kEntrySize);

  std::vector<uint32_t> visited;
  std::vector<uint64_t> placedAt;
  const NormalFormPlan plan(BytesOf(pair.Index), pair.Data.size(), kCut,
                            [&](uint32_t n, const StaticsIndexEntry& entry, uint64_t packed) {
                              visited.push_back(n);
                              placedAt.push_back(entry.IsInUse() ? packed : kEmptyMarker);
                            });

  ASSERT_EQ(plan.EntryCount(), whole);
  ASSERT_EQ(visited.size(), whole);
  EXPECT_TRUE(plan.Fits());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plan.Index()), plan.IndexSize()),
            model.Index.substr(0, plan.IndexSize()));
  EXPECT_EQ(plan.PackedSize(), model.Data.size());
  // In normal form exactly when the pair is its own model.
  EXPECT_EQ(plan.InNormalForm(whole, pair.Index.size()),
            pair.Index == model.Index && pair.Data == model.Data);

  std::string packed;
  std::vector<uint32_t> cuts;
  for (uint32_t n = 0; n < whole; ++n) {
    EXPECT_EQ(visited[n], n);
    const uint32_t length = Fixed32At(model.Index, size_t{n} * kEntrySize + 4);
    ASSERT_EQ(plan.InUse(n), length != kEmptyMarker) << n;
    if (!plan.InUse(n)) continue;
    const NormalFormPlan::Block block = plan.BlockOf(n);
    EXPECT_EQ(block.Packed, packed.size()) << n;
    EXPECT_EQ(block.Packed, Fixed32At(model.Index, size_t{n} * kEntrySize)) << n;
    EXPECT_EQ(placedAt[n], block.Packed) << n;
    EXPECT_EQ(block.Length, length) << n;
    // Each multiple of kCut (but 0) that this block's bytes take in the packed data.
    uint64_t at = std::max<uint64_t>(kCut, (packed.size() + kCut - 1) / kCut * kCut);
    for (; at < packed.size() + length; at += kCut) cuts.push_back(n);
    packed += pair.Data.substr(block.Source, block.Length);
  }
  EXPECT_EQ(packed, model.Data);
  EXPECT_EQ(plan.Cuts(), cuts);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NormalFormPlanTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.Name); });

// Blocks a copy could not place: the first entry of each kind is named, a
// block past the end before a too large offset at the same entry.
TEST(NormalFormPlanLimitsTest, NamesTheFirstEntryACopyCouldNotPlace) {
  struct Limits {
    const char* Name;
    std::vector<std::pair<uint32_t, uint32_t>> Entries;  // offset, length from entry 0 on
    uint64_t DataSize;
    std::optional<uint32_t> PastEnd, TooLarge;
  };
  const Limits cases[] = {
      {"a block ending at the end fits", {{0, 5}, {5, 5}}, 10, {}, {}},
      {"one byte past the end", {{0, 5}, {6, 5}, {7, 5}}, 10, 1, {}},
      {"an offset past the end, length 1", {{0, 1}, {0xFFFFFFF0u, 1}}, 10, 1, {}},
      {"an empty entry is never past the end", {{1000, 0}, {kEmptyMarker, 5}}, 10, {}, {}},
      {"the packed data reaching 0xFFFFFFFE still fits",
       {{0, 0x80000000u}, {0, 0x7FFFFFFEu}},
       0x80000000u,
       {},
       {}},
      {"reaching 0xFFFFFFFF does not",
       {{0, 0x80000000u}, {0, 0x7FFFFFFEu}, {0, 1}},
       0x80000000u,
       {},
       2},
      {"past the end and too large at one entry",
       {{0, 0x80000000u}, {2, 0x7FFFFFFFu}},
       0x80000000u,
       1,
       1},
      {"the first of each kind",
       {{0, 0x80000000u}, {0, 0x80000000u}, {0, 0x80000000u}},
       0x7FFFFFFFu,
       0,
       1},
  };
  for (const Limits& c : cases) {
    SCOPED_TRACE(c.Name);
    PairFixture pair(8);
    for (uint32_t n = 0; n < c.Entries.size(); ++n) {
      pair.SetEntry(n, c.Entries[n].first, c.Entries[n].second);
    }
    const NormalFormPlan plan(BytesOf(pair.Index), c.DataSize);
    EXPECT_EQ(plan.FirstPastEnd(), c.PastEnd);
    EXPECT_EQ(plan.FirstTooLarge(), c.TooLarge);
    EXPECT_EQ(plan.Fits(), !c.PastEnd && !c.TooLarge);
    EXPECT_TRUE(plan.Cuts().empty());  // none asked for
  }
}

// The one test of "already in normal form", which the run (it then writes nothing) and the
// check (its verdict) take from the plan: every way a pair can miss it by one thing.
TEST(NormalFormPlanVerdictTest, InNormalFormOnlyWhenThePairIsItsOwnNormalForm) {
  constexpr uint32_t kEntries = 8;
  struct Case {
    const char* Name;
    std::function<void(PairFixture&)> Change;  // on MixedPair's normal form
    bool Normal;
  };
  const Case cases[] = {
      {"the normal form", [](PairFixture&) {}, true},
      {"every entry empty, no data", [](PairFixture& p) { p = PairFixture(kEntries); }, true},
      {"an empty entry of length 0", [](PairFixture& p) { p.SetEntry(3, kEmptyMarker, 0); }, false},
      {"an empty entry with the offset marker only",
       [](PairFixture& p) { p.SetEntry(3, kEmptyMarker, 5); }, false},
      {"an empty entry with the length marker only",
       [](PairFixture& p) { p.SetEntry(3, 0, kEmptyMarker); }, false},
      {"a block out of place", [](PairFixture& p) { p.SetEntry(0, 1, 700); }, false},
      {"a byte of data no entry names", [](PairFixture& p) { p.Data += 'x'; }, false},
      {"a byte of data short", [](PairFixture& p) { p.Data.pop_back(); }, false},
      {"a partial entry past the count", [](PairFixture& p) { p.Index += "\xff\xff"; }, false},
      {"a whole entry past the count",
       [](PairFixture& p) { p.Index += std::string(kEntrySize, '\xff'); }, false},
      {"an entry short", [](PairFixture& p) { p.Index.resize(p.Index.size() - kEntrySize); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PairFixture pair = NormalFormPair(kEntries);
    c.Change(pair);
    // As a run reads it: at most the count's entries, the file's size beside them.
    const std::string read = pair.Index.substr(0, size_t{kEntries} * kEntrySize);
    const NormalFormPlan plan(BytesOf(read), pair.Data.size());
    EXPECT_EQ(plan.InNormalForm(kEntries, pair.Index.size()), c.Normal);
  }
}

}  // namespace
