#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Coding.h"

// The number of index entries every run reads and writes.
inline constexpr uint32_t kEntryCount = 0x60000;  // 393,216
// The most entries a run takes (tarnwick-cli --entries): the index is read
// whole, and 12 MiB of entries keep a run within its memory target.
inline constexpr uint32_t kMaxEntryCount = 1048576;
// A field whose four bytes are all 0xFF.
inline constexpr uint32_t kEmptyMarker = 0xFFFFFFFF;
// The bytes of one index entry; entry n starts at byte kEntrySize * n.
inline constexpr size_t kEntrySize = 12;

// The in-use rule: an entry is in use when its length is neither 0 nor
// kEmptyMarker and its offset is not kEmptyMarker; every other entry is empty.
// Written without a branch, as the plan's pass over every entry of a run needs
// it; everything else that asks goes through here (IsInUse, FirstFailedTest).
constexpr bool InUseFields(uint32_t offset, uint32_t length) {
  return (static_cast<unsigned>(length - 1u < kEmptyMarker - 1u) &
          static_cast<unsigned>(offset != kEmptyMarker)) != 0;
}

// The first test of the in-use rule an empty entry fails, in the rule's order:
// its length 0, else its offset kEmptyMarker, else its length kEmptyMarker.
enum class FailedTest : uint8_t { kNone, kLengthZero, kOffsetMarker, kLengthMarker };
constexpr FailedTest FirstFailedTest(uint32_t offset, uint32_t length) {
  if (InUseFields(offset, length)) return FailedTest::kNone;
  if (length == 0) return FailedTest::kLengthZero;
  // Neither in use nor of length 0: with an offset other than the marker, only
  // the length's marker is left to make it empty.
  return offset == kEmptyMarker ? FailedTest::kOffsetMarker : FailedTest::kLengthMarker;
}

// One index entry: where its block lies in the data file, and four trailing
// bytes that are carried through unchanged.
struct StaticsIndexEntry {
  uint32_t BlockOffset = kEmptyMarker;
  uint32_t BlockLength = kEmptyMarker;
  std::array<uint8_t, 4> Trailer{};

  static StaticsIndexEntry Decode(const uint8_t* bytes) {
    return {
        DecodeFixed32(bytes), DecodeFixed32(bytes + 4), {bytes[8], bytes[9], bytes[10], bytes[11]}};
  }

  void Encode(uint8_t* bytes) const {
    EncodeFixed32(bytes, BlockOffset);
    EncodeFixed32(bytes + 4, BlockLength);
    for (size_t i = 0; i < Trailer.size(); ++i) bytes[8 + i] = Trailer[i];
  }

  bool IsInUse() const { return InUseFields(BlockOffset, BlockLength); }
};

// The limits a restructure puts on in-use entries (the in-use rule itself
// tests no bound): the data file must hold the whole block, and the packed
// data, offsets being 32-bit with kEmptyMarker meaning empty, must stay below
// kEmptyMarker bytes.
inline bool BlockPastEnd(const StaticsIndexEntry& entry, uint64_t dataSize) {
  return uint64_t{entry.BlockOffset} + entry.BlockLength > dataSize;
}
inline bool PackedSizeTooLarge(uint64_t packedSize) { return packedSize >= kEmptyMarker; }

// Sets bytes 0-7 of an encoded entry to 0xFF; its Trailer stays.
inline void MakeEntryEmpty(uint8_t* bytes) {
  EncodeFixed32(bytes, kEmptyMarker);
  EncodeFixed32(bytes + 4, kEmptyMarker);
}

// Rewrites bytes 0-3 of an encoded entry; bytes 4-11 stay.
inline void SetEntryBlockOffset(uint8_t* bytes, uint32_t offset) { EncodeFixed32(bytes, offset); }
