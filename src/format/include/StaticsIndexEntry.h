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

  // The in-use rule, its tests in this order; every other entry is empty.
  bool IsInUse() const {
    return BlockLength != 0 && BlockOffset != kEmptyMarker && BlockLength != kEmptyMarker;
  }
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
