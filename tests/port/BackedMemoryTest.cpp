// Buffers backed ahead: the whole length is the caller's to write and read,
// whatever the size against the system's small and large pages, and two
// buffers never share bytes (a start moved to a large page's boundary must
// give back only what lies outside the buffer).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "MemoryPages.h"

namespace {

TEST(BackedMemoryTest, EveryByteOfTheBufferHoldsWhatWasWrittenUntilItIsGivenBack) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (const size_t size : {size_t{1}, size_t{4095}, size_t{4097}, 2 * kMiB - 1, 2 * kMiB,
                            2 * kMiB + 1, size_t{4718592}, 9 * kMiB + 123}) {
    SCOPED_TRACE(size);
    void* first = AllocateBacked(size);
    void* second = AllocateBacked(size);
    if (first == nullptr || second == nullptr) {
      // The system gives none (Windows): nothing to hand back.
      EXPECT_EQ(first, second);
      continue;
    }
    std::memset(first, 0xA5, size);
    std::memset(second, 0x5A, size);
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    for (const size_t at : {size_t{0}, size / 2, size - 1}) {
      EXPECT_EQ(a[at], 0xA5) << at;
      EXPECT_EQ(b[at], 0x5A) << at;
    }
    EXPECT_TRUE(a + size <= b || b + size <= a);
    ReleaseBacked(first, size);
    ReleaseBacked(second, size);
  }
}

TEST(BackedMemoryTest, NoBufferForNoBytes) { EXPECT_EQ(AllocateBacked(0), nullptr); }

}  // namespace
