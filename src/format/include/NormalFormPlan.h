#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "StaticsIndexEntry.h"

// How the buffer of IndexBytes is given back: with delete[], unless whoever
// made it names its own way (memory mapped for it, say).
struct IndexBytesRelease {
  void (*Free)(uint8_t* bytes, size_t size) = nullptr;
  size_t Size = 0;
  void operator()(uint8_t* bytes) const {
    if (Free != nullptr) {
      Free(bytes, Size);
    } else {
      delete[] bytes;
    }
  }
};

// Encoded index entries as read, in one buffer that is never zero-filled
// first (the read fills it): Size bytes, a partial entry at the end included.
struct IndexBytes {
  std::unique_ptr<uint8_t[], IndexBytesRelease> Bytes;
  size_t Size = 0;

  static IndexBytes ForOverwrite(size_t size) {
    return {std::unique_ptr<uint8_t[], IndexBytesRelease>(new uint8_t[size]), size};
  }
};

// The normal form of a pair, worked out once, in one pass over its index:
// the normal index bytes and, for each entry in use, where its block lies in
// the data input, its length and where the packed data puts it. The copy
// writes what it says, and the refusals and the check read their verdicts
// from it; nothing else restates the rule. (Whether a file under another name
// is a run's copy is known from the run's record, never by comparing it with
// the normal form.)
//
// Blocks are placed at 64-bit offsets while the plan is made, so that one
// past 32-bit offsets shows (FirstTooLarge); the offsets it hands out are
// those of the normal form only while Fits().
class NormalFormPlan {
 public:
  struct Block {
    uint64_t Source = 0;  // the entry's BlockOffset: where the block lies in the data input
    uint32_t Length = 0;
    uint64_t Packed = 0;  // where the normal form puts it
  };

  // Plans the whole entries of entries (a partial one at the end is no entry
  // of the pair), taking the bytes over and rewriting them in place into the
  // normal index. dataSize is the size of the data input the blocks are
  // tested against. Every cutEvery bytes of the packed data (0: none) the
  // entry whose block holds that byte is noted, for a copy in pieces.
  // visit(n, entry, packed) sees each entry as read, before it is rewritten,
  // with the place its block takes when it is in use.
  template <class Visit>
  NormalFormPlan(IndexBytes entries, uint64_t dataSize, uint64_t cutEvery, Visit&& visit);
  NormalFormPlan(IndexBytes entries, uint64_t dataSize, uint64_t cutEvery = 0)
      : NormalFormPlan(std::move(entries), dataSize, cutEvery,
                       [](uint32_t, const StaticsIndexEntry&, uint64_t) {}) {}

  // The whole entries planned.
  uint32_t EntryCount() const { return count_; }
  // The normal index: EntryCount() * kEntrySize bytes.
  const uint8_t* Index() const { return index_.Bytes.get(); }
  size_t IndexSize() const { return size_t{count_} * kEntrySize; }

  bool InUse(uint32_t n) const {
    // Read from the normal index, which the in-use rule wrote: an empty entry
    // has the marker for its length there, and an entry in use never has.
    return DecodeFixed32(index_.Bytes.get() + size_t{n} * kEntrySize + 4) != kEmptyMarker;
  }
  // The block of entry n, which must be in use.
  Block BlockOf(uint32_t n) const {
    const uint8_t* bytes = index_.Bytes.get() + size_t{n} * kEntrySize;
    return {sources_[n], DecodeFixed32(bytes + 4), DecodeFixed32(bytes)};
  }

  // The sum of the lengths of the entries in use: the size of the packed data.
  uint64_t PackedSize() const { return packed_; }
  // The first entry in use whose block the data input does not hold whole.
  std::optional<uint32_t> FirstPastEnd() const { return firstPastEnd_; }
  // The first entry in use whose block would end at or past kEmptyMarker
  // bytes of packed data, which 32-bit offsets cannot place.
  std::optional<uint32_t> FirstTooLarge() const { return firstTooLarge_; }
  // Whether every block lies in the data input and the offsets fit: a pair a
  // copy can write.
  bool Fits() const { return !firstPastEnd_ && !firstTooLarge_; }
  // Whether the pair is in normal form already, and so its own restructured
  // pair: its index exactly entryCount entries (indexSize bytes, as the file
  // has them), each as the normal index has it, and the data input exactly
  // the blocks in use, each at its packed offset. The one test of it: the run
  // and the check both ask here.
  bool InNormalForm(uint32_t entryCount, uint64_t indexSize) const {
    return entriesNormal_ && Fits() && count_ == entryCount &&
           indexSize == uint64_t{entryCount} * kEntrySize && dataSize_ == packed_;
  }

  // The entries whose blocks hold bytes k * CutEvery() of the packed data,
  // for k = 1, 2, ... while that byte is in it.
  const std::vector<uint32_t>& Cuts() const { return cuts_; }
  uint64_t CutEvery() const { return cutEvery_; }

 private:
  IndexBytes index_;
  uint32_t count_ = 0;
  std::unique_ptr<uint32_t[]> sources_;  // each entry's BlockOffset as read
  uint64_t packed_ = 0;
  uint64_t dataSize_ = 0;
  bool entriesNormal_ = false;  // the rewrite changed no entry
  std::optional<uint32_t> firstPastEnd_, firstTooLarge_;
  uint64_t cutEvery_ = 0;
  std::vector<uint32_t> cuts_;
};

template <class Visit>
NormalFormPlan::NormalFormPlan(IndexBytes entries, uint64_t dataSize, uint64_t cutEvery,
                               Visit&& visit)
    : index_(std::move(entries)),
      count_(static_cast<uint32_t>(index_.Size / kEntrySize)),
      sources_(std::make_unique_for_overwrite<uint32_t[]>(count_)),
      dataSize_(dataSize),
      cutEvery_(cutEvery) {
  // The pass over every entry of every run, kept in locals (byte stores may
  // alias the members) and without a branch on the in-use rule, so that
  // entries in use and empty ones mixed at random cost no mispredictions;
  // what a copy cannot place, and the cuts, are rare.
  uint64_t nextCut = cutEvery == 0 ? UINT64_MAX : cutEvery;
  uint64_t packed = 0;
  uint32_t changed = 0;
  uint8_t* bytes = index_.Bytes.get();
  uint32_t* const sources = sources_.get();
  const uint32_t count = count_;
  for (uint32_t n = 0; n < count; ++n, bytes += kEntrySize) {
    const auto entry = StaticsIndexEntry::Decode(bytes);
    visit(n, std::as_const(entry), std::as_const(packed));
    const uint32_t offset = entry.BlockOffset, length = entry.BlockLength;
    sources[n] = offset;
    // The in-use rule as a mask: all ones for an entry in use, else 0.
    const uint32_t inUse = 0u - static_cast<uint32_t>(InUseFields(offset, length));
    const uint32_t normalOffset = (static_cast<uint32_t>(packed) & inUse) | ~inUse;
    const uint32_t normalLength = length | ~inUse;
    changed |= (offset ^ normalOffset) | (length ^ normalLength);
    EncodeFixed32(bytes, normalOffset);
    EncodeFixed32(bytes + 4, normalLength);
    const uint64_t end = packed + (length & inUse);
    const uint32_t rare = static_cast<uint32_t>(uint64_t{offset} + length > dataSize) |
                          static_cast<uint32_t>(PackedSizeTooLarge(end)) |
                          static_cast<uint32_t>(nextCut < end);
    if ((rare & inUse) != 0) [[unlikely]] {
      if (!firstPastEnd_ && BlockPastEnd(entry, dataSize)) firstPastEnd_ = n;
      if (!firstTooLarge_ && PackedSizeTooLarge(end)) firstTooLarge_ = n;
      for (; nextCut < end; nextCut += cutEvery) cuts_.push_back(n);
    }
    packed = end;
  }
  packed_ = packed;
  entriesNormal_ = changed == 0;
}
