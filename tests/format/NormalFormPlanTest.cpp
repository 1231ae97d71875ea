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

constexpr uint32_t kCount = 64;  // entries of each fixture
constexpr uint64_t kCut = 10;    // bytes of packed data between cuts

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t{static_cast<uint8_t>(s[at + k])} << (8 * k);
  return v;
}

IndexBytes BytesOf(const std::string& index) {
  IndexBytes bytes = IndexBytes::ForOverwrite(index.size());
  std::memcpy(bytes.Bytes.get(), index.data(), index.size());
  return bytes;
}

struct Case {
  const char* name;
  std::function<void(PairFixture&)> build;
};

const Case kCases[] = {
    {"AllEmpty", [](PairFixture& p) { p.AddData("bytes no entry names"); }},
    {"EmptyKinds",
     [](PairFixture& p) {
       const uint32_t a = p.AddBlock(70);
       p.SetEntry(0, a, 0);             // length 0 at a valid offset
       p.SetEntry(1, kEmptyMarker, 5);  // offset marker
       p.SetEntry(2, a, kEmptyMarker);  // length marker
       p.SetEntry(3, 0, 1);             // the smallest block
     }},
    {"SharedOverlappingAndReversed",
     [](PairFixture& p) {
       const uint32_t a = p.AddBlock(28);
       p.SetEntry(0, a + 14, 14);
       p.SetEntry(1, a, 21);
       p.SetEntry(2, a + 7, 7);
       p.SetEntry(3, a, 21);
       p.SetEntry(kCount - 1, a, 28);
     }},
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
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NormalFormPlanTest : public ::testing::TestWithParam<Case> {};

TEST_P(NormalFormPlanTest, AgreesWithThePlainModel) {
  PairFixture pair(kCount);
  GetParam().build(pair);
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
  EXPECT_EQ(plan.EntriesNormal(),
            pair.Index.substr(0, plan.IndexSize()) == model.Index.substr(0, plan.IndexSize()));

  std::string packed;
  std::vector<uint32_t> cuts;
  for (uint32_t n = 0; n < whole; ++n) {
    EXPECT_EQ(visited[n], n);
    const uint32_t length = Le32(model.Index, size_t{n} * kEntrySize + 4);
    ASSERT_EQ(plan.InUse(n), length != kEmptyMarker) << n;
    if (!plan.InUse(n)) continue;
    const NormalFormPlan::Block block = plan.BlockOf(n);
    EXPECT_EQ(block.Packed, packed.size()) << n;
    EXPECT_EQ(block.Packed, Le32(model.Index, size_t{n} * kEntrySize)) << n;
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

INSTANTIATE_TEST_SUITE_P(Fixtures, NormalFormPlanTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks a copy could not place: the first entry of each kind is named, a
// block past the end before a too large offset at the same entry.
TEST(NormalFormPlanLimitsTest, NamesTheFirstEntryACopyCouldNotPlace) {
  struct Limits {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // offset, length from entry 0 on
    uint64_t dataSize;
    std::optional<uint32_t> pastEnd, tooLarge;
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
    SCOPED_TRACE(c.name);
    PairFixture pair(8);
    for (uint32_t n = 0; n < c.entries.size(); ++n) {
      pair.SetEntry(n, c.entries[n].first, c.entries[n].second);
    }
    const NormalFormPlan plan(BytesOf(pair.Index), c.dataSize);
    EXPECT_EQ(plan.FirstPastEnd(), c.pastEnd);
    EXPECT_EQ(plan.FirstTooLarge(), c.tooLarge);
    EXPECT_EQ(plan.Fits(), !c.pastEnd && !c.tooLarge);
    EXPECT_TRUE(plan.Cuts().empty());  // none asked for
  }
}

}  // namespace
