/*
 * Builds index and data pairs in memory and works out by plain copying what a run should turn them
 * into. An index entry takes 12 bytes: offset, length and trailer, each a little-endian 32-bit
 * field. Blocks are appended to Data first, and the offset that returns is then put into one or
 * more entries. ExpectedNormalForm reads the two strings back, so a test can compare whole files
 * byte for byte.
 */
#include "support/PairFixture.h"

namespace {

void PutLe32(std::string& s, size_t at, uint32_t v) {
  EncodeFixed32(reinterpret_cast<uint8_t*>(s.data()) + at, v);
}

}  // namespace

PairFixture::PairFixture(uint32_t entryCount) : Index(size_t{entryCount} * 12, '\xFF') {
  // The product wraps modulo 2^32, and as the multiplier is odd no two entries get the same
  // trailer.
  for (uint32_t n = 0; n < entryCount; ++n) PutLe32(Index, size_t{n} * 12 + 8, n * 2654435761u);
}

void PairFixture::SetEntry(uint32_t n, uint32_t offset, uint32_t length) {
  PutLe32(Index, size_t{n} * 12, offset);
  PutLe32(Index, size_t{n} * 12 + 4, length);
}

uint32_t PairFixture::AddData(const std::string& bytes) {
  const auto at = static_cast<uint32_t>(Data.size());
  Data += bytes;
  return at;
}

uint32_t PairFixture::AddBlock(uint32_t length) {
  std::string block(length, '\0');
  const size_t seed = Data.size();
  // Neighbours differ by 7, or by 8 where i / 251 steps up, and seed makes the pattern depend on
  // where the block starts.
  for (uint32_t i = 0; i < length; ++i)
    block[i] = static_cast<char>((seed + i * 7 + i / 251) & 0xFF);
  return AddData(block);
}

void PrintTo(const PairLayout& layout, std::ostream* os) { *os << layout.Name; }

std::vector<PairLayout> SharedLayoutsAnd(std::vector<PairLayout> own) {
  std::vector<PairLayout> all = {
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
         p.SetEntry(kLayoutEntries - 1, a, 28);
       }},
  };
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

NormalPair ExpectedNormalForm(const std::string& index, const std::string& data,
                              uint32_t entryCount) {
  NormalPair out;
  out.Index = index.substr(0, size_t{entryCount} * 12);
  uint32_t running = 0;
  for (uint32_t n = 0; n < entryCount; ++n) {
    const size_t at = size_t{n} * 12;
    const uint32_t offset = Fixed32At(index, at);
    const uint32_t length = Fixed32At(index, at + 4);
    if (length != 0 && offset != 0xFFFFFFFF && length != 0xFFFFFFFF) {
      // A block named twice is copied twice. The block must lie inside data: substr would cut it
      // short while running still grew by the full length.
      out.Data += data.substr(offset, length);
      PutLe32(out.Index, at, running);
      running += length;
    } else {
      PutLe32(out.Index, at, 0xFFFFFFFF);
      PutLe32(out.Index, at + 4, 0xFFFFFFFF);
    }
  }
  return out;
}

// entryCount must be at least 7, so that the last entry is none of 0, 1 and 5.
PairFixture MixedPair(uint32_t entryCount) {
  PairFixture pair(entryCount);
  pair.AddData("unreferenced");
  const uint32_t a = pair.AddBlock(21);
  const uint32_t b = pair.AddBlock(700);
  pair.SetEntry(0, b, 700);
  pair.SetEntry(1, a, 21);
  pair.SetEntry(5, a, 21);
  pair.SetEntry(entryCount - 1, a + 7, 14);
  return pair;
}

PairFixture NormalFormPair(uint32_t entryCount) {
  const PairFixture mixed = MixedPair(entryCount);
  const NormalPair normal = ExpectedNormalForm(mixed.Index, mixed.Data, entryCount);
  PairFixture pair(entryCount);
  pair.Index = normal.Index;
  pair.Data = normal.Data;
  return pair;
}
