// A run writes exactly the normal form: checked against a plain model.

#include <sys/stat.h>

#include <functional>

#include "BlockCopy.h"
#include "Restructure.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

const std::vector<std::string> kReadyStatuses = {"Restructure..... please wait.", "Ready"};

// The layouts of the run's own: blocks stored once per entry, the copy's pieces and buffer.
const std::vector<PairLayout> kLayouts = SharedLayoutsAnd({
    {"DuplicatesAreStoredOncePerEntry",
     [](PairFixture& p) {
       const uint32_t a = p.AddBlock(35);
       p.SetEntry(10, a, 35);
       p.SetEntry(11, a, 35);
       p.SetEntry(400, a, 35);
     }},
    {"OverlapsAndReverseOrder",
     [](PairFixture& p) {
       const uint32_t a = p.AddBlock(280);
       p.SetEntry(0, a + 140, 140);
       p.SetEntry(1, a, 210);
       p.SetEntry(2, a + 70, 70);
     }},
    {"UnreferencedBytesAreDropped",
     [](PairFixture& p) {
       for (uint32_t n = 0; n < 1000; ++n) {
         p.AddData("gap");
         p.SetEntry(n * 300, p.AddBlock(7 * (1 + n % 40)), 7 * (1 + n % 40));
       }
     }},
    {"BlocksLongerThanTheWriteBuffer",
     [](PairFixture& p) {
       constexpr uint32_t kBuffer = kPieceSize;  // the run's write buffer
       const uint32_t big = p.AddBlock(kBuffer * 2 + 13);
       const uint32_t exact = p.AddBlock(kBuffer);
       p.SetEntry(3, p.AddBlock(5), 5);
       p.SetEntry(4, big, kBuffer * 2 + 13);
       p.SetEntry(5, exact, kBuffer);
       p.SetEntry(6, big + 1, kBuffer + 1);
     }},
    {"PiecesEndingWhereBlocksEnd",
     [](PairFixture& p) {
       // The copy writes the packed data in pieces of kPieceSize bytes: here
       // the first two end exactly where a block ends, with empty entries
       // and a block of length 0 before the block that opens the next piece.
       constexpr uint32_t kPiece = kPieceSize;
       const uint32_t a = p.AddBlock(kPiece);
       p.SetEntry(0, a + 7, kPiece - 7);
       p.SetEntry(1, a, 7);
       p.SetEntry(2, a, 0);
       p.SetEntry(9, a, kPiece);
       p.SetEntry(20000, p.AddBlock(3), 3);
     }},
    {"PackedDataExactlyTwoPieces",
     [](PairFixture& p) {
       constexpr uint32_t kPiece = kPieceSize;
       const uint32_t a = p.AddBlock(2 * kPiece);
       p.SetEntry(5, a + 1, kPiece - 1);
       p.SetEntry(6, a, kPiece + 1);
     }},
    {"PartialEntryBeyondTheCountIsDropped",
     [](PairFixture& p) {
       p.SetEntry(7, p.AddBlock(14), 14);
       p.Index += std::string(7, '\xff');  // no whole length: it names no block
     }},
});

class NormalFormTest : public PairTest, public ::testing::WithParamInterface<PairLayout> {};

TEST_P(NormalFormTest, RunWritesTheNormalFormInPlaceOfThePair) {
  PairFixture pair;
  GetParam().Build(pair);
  const StaticsPaths paths = Write(pair);
  const NormalPair expected = ExpectedNormalForm(pair.Index, pair.Data);

  Restructure(paths, observer_);

  EXPECT_EQ(observer_.Statuses, kReadyStatuses);
  EXPECT_EQ(observer_.Starts, 1);
  EXPECT_EQ(observer_.Total, kEntryCount);
  EXPECT_EQ(observer_.Position, kEntryCount);
  EXPECT_EQ(observer_.CallsOnOtherThreads, 0);
  const std::string index = ReadBytes(paths.IndexPath);
  ASSERT_EQ(index.size(), size_t{kEntryCount} * kEntrySize);
  EXPECT_TRUE(index == expected.Index) << "index differs from the normal form";
  EXPECT_TRUE(ReadBytes(paths.DataPath) == expected.Data) << "data differs from the normal form";
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));

  // The normal form is a fixed point.
  RecordingObserver again;
  Restructure(paths, again);
  EXPECT_EQ(again.Statuses, kReadyStatuses);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == expected.Index);
  EXPECT_TRUE(ReadBytes(paths.DataPath) == expected.Data);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NormalFormTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.Name); });

// Offsets of 2^31 and more are reached like any other; the file is sparse.
TEST_F(NormalFormTest, OffsetsPastTwoGigabytesAreCopied) {
  PairFixture pair;
  const StaticsPaths paths = Write(pair);
  const std::string block = "far block";
  const uint64_t far = uint64_t{1} << 31;
  WriteBytesAt(paths.DataPath, 16, "near");
  WriteBytesAt(paths.DataPath, far + 100, block);
  pair.SetEntry(0, static_cast<uint32_t>(far + 100), static_cast<uint32_t>(block.size()));
  pair.SetEntry(1, 16, 4);
  WriteBytes(paths.IndexPath, pair.Index);

  Restructure(paths, observer_);

  EXPECT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_EQ(ReadBytes(paths.DataPath), block + "near");
  const std::string index = ReadBytes(paths.IndexPath);
  const auto entry1 =
      StaticsIndexEntry::Decode(reinterpret_cast<const uint8_t*>(index.data()) + kEntrySize);
  EXPECT_EQ(entry1.BlockOffset, block.size());
  EXPECT_EQ(entry1.BlockLength, 4u);
}

// The new pair keeps the inputs' permission bits, so a private pair stays private.
TEST_F(NormalFormTest, ReplacedFilesKeepTheInputsModes) {
  SKIP_ON_WINDOWS("no permission bits there; the read-only attribute has tests of its own");
  const StaticsPaths paths = Write(SmallPair());
  ASSERT_EQ(::chmod(paths.DataPath.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(paths.IndexPath.c_str(), 0640), 0);
  WriteBytes(dir_.File("Staidx0.org"), "");  // an old work file keeps no mode of its own
  ASSERT_EQ(::chmod(dir_.File("Staidx0.org").c_str(), 0666), 0);

  Restructure(paths, observer_);

  ASSERT_EQ(observer_.LastStatus(), "Ready");
  struct stat st;
  ASSERT_EQ(::stat(paths.DataPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(paths.IndexPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
