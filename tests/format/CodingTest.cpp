/*
 * Pins the byte layout of an index entry and the rule that tells an entry in use from an empty
 * one. An entry is a little-endian offset, a little-endian length and four trailer bytes, which
 * the coding carries through unchanged. The number coders are tested in both directions, then the
 * whole entry, then the edits made in place on its bytes. The last test puts the same offsets and
 * lengths to the entry, to the check's function and to a plan of one entry, so that the three
 * cannot come to disagree.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "NormalFormPlan.h"
#include "StaticsIndexEntry.h"

namespace {

using Bytes4 = std::array<uint8_t, 4>;

TEST(CodingTest, Fixed32IsLittleEndianToTheByte) {
  struct Case {
    Bytes4 Bytes;
    uint32_t Value;
  };
  // The lowest byte comes first: 02 01 00 00 is 2 + 1 * 256 = 258. The values with the top bit set
  // would show a sign slipping in while the bytes are joined.
  const Case cases[] = {
      {{0x10, 0x00, 0x00, 0x00}, 16},         {{0x00, 0x01, 0x00, 0x00}, 256},
      {{0x02, 0x01, 0x00, 0x00}, 258},        {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {{0x00, 0x00, 0x00, 0x80}, 0x80000000}, {{0xFF, 0xFF, 0xFF, 0xFF}, kEmptyMarker},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeFixed32(c.Bytes.data()), c.Value);
    Bytes4 out{};
    EncodeFixed32(out.data(), c.Value);
    EXPECT_EQ(out, c.Bytes) << c.Value;
  }
}

TEST(CodingTest, Fixed64IsLittleEndianLowHalfFirst) {
  // Every byte differs, so a swapped pair of bytes or halves shows: the low half is 0x04030201,
  // the high half 0x88070605.
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(DecodeFixed64(bytes), 0x8807060504030201u);
  uint8_t out[8] = {};
  EncodeFixed64(out, 0x8807060504030201u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(bytes, bytes + 8));
}

TEST(CodingTest, EntryDecodesAndEncodesEveryByte) {
  const uint8_t bytes[kEntrySize] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                     0x07, 0x08, 0xA0, 0xB1, 0xC2, 0xD3};
  const auto entry = StaticsIndexEntry::Decode(bytes);
  EXPECT_EQ(entry.BlockOffset, 0x04030201u);
  EXPECT_EQ(entry.BlockLength, 0x08070605u);
  EXPECT_EQ(entry.Trailer, (std::array<uint8_t, 4>{0xA0, 0xB1, 0xC2, 0xD3}));
  uint8_t out[kEntrySize] = {};
  entry.Encode(out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + kEntrySize),
            std::vector<uint8_t>(bytes, bytes + kEntrySize));
}

TEST(CodingTest, MakeEmptyAndSetOffsetTouchOnlyTheirBytes) {
  uint8_t bytes[kEntrySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Only the first four bytes change, 258 being 02 01 00 00; the length and the trailer stay.
  SetEntryBlockOffset(bytes, 258);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kEntrySize),
            (std::vector<uint8_t>{0x02, 0x01, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Works on the bytes left by the step before: offset and length both become the marker, while
  // the trailer 9 to 12 survives.
  MakeEntryEmpty(bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kEntrySize),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 10, 11, 12}));
}

// The rule's three tests in their order, as each of its users sees them: the entry, the
// check's breakdown of empty entries, and the plan's pass (its normal index).
TEST(CodingTest, InUseRule) {
  struct Case {
    uint32_t Offset;
    uint32_t Length;
    FailedTest First;  // kNone: in use
  };
  // An entry can fail several tests, and the first one is reported: length 0, then the offset
  // marker, then the length marker. With both markers set the answer is therefore kOffsetMarker.
  const Case cases[] = {
      {0, 1, FailedTest::kNone},
      {100, 0, FailedTest::kLengthZero},  // a length of 0 is empty even at a valid offset
      {kEmptyMarker, 5, FailedTest::kOffsetMarker},
      {0, kEmptyMarker, FailedTest::kLengthMarker},  // whatever the offset
      {12345, kEmptyMarker, FailedTest::kLengthMarker},
      {kEmptyMarker, 0, FailedTest::kLengthZero},  // the length is tested first
      {kEmptyMarker, kEmptyMarker, FailedTest::kOffsetMarker},
      {0xFFFFFFFE, 1, FailedTest::kNone},  // no bound is tested here
      {0x80000000, 0x7FFFFFFF, FailedTest::kNone},
      {0, 0xFFFFFFFE, FailedTest::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "/" + std::to_string(c.Length));
    const bool inUse = c.First == FailedTest::kNone;
    const StaticsIndexEntry entry{c.Offset, c.Length, {}};
    EXPECT_EQ(entry.IsInUse(), inUse);
    EXPECT_EQ(FirstFailedTest(c.Offset, c.Length), c.First);
    IndexBytes bytes = IndexBytes::ForOverwrite(kEntrySize);
    entry.Encode(bytes.Bytes.get());
    // A data size of 2^33 is above the sum of any two 32-bit numbers, so no offset and length here
    // reach past the end of the data.
    const NormalFormPlan plan(std::move(bytes), uint64_t{1} << 33);
    EXPECT_EQ(plan.InUse(0), inUse);
    // With a single entry, the packed size is that entry's length, or 0 when it is empty.
    EXPECT_EQ(plan.PackedSize(), inUse ? c.Length : 0);
  }
}

}  // namespace
