#include "support/RunFixture.h"

PairFixture SmallPair() {
  PairFixture pair;
  pair.AddData("unreferenced");
  const uint32_t a = pair.AddBlock(21);
  const uint32_t b = pair.AddBlock(700);
  pair.SetEntry(0, b, 700);
  pair.SetEntry(1, a, 21);
  pair.SetEntry(2, a, 0);
  pair.SetEntry(5, a, 21);
  pair.SetEntry(kEntryCount - 1, a + 7, 14);
  return pair;
}
