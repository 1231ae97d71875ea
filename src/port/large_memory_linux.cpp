#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "LargeMemory.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Where the mapping begins and how long it is, kept just before the memory
// handed out, one huge page into the mapping so that the memory is aligned.
struct Header {
  void* mapping;
  size_t length;
};

}  // namespace

void* AllocateLarge(size_t size) {
  // One huge page for the header (and the alignment), the memory rounded up
  // to whole huge pages, and one more to align the start.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  const size_t length = rounded + 2 * kHugePage;
  void* mapping =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapping);
  auto* memory = reinterpret_cast<uint8_t*>((start + 2 * kHugePage - 1) / kHugePage * kHugePage);
  // Only a hint: without huge pages the memory is faulted in small pages.
  ::madvise(memory, rounded, MADV_HUGEPAGE);
  const Header header{mapping, length};
  std::memcpy(memory - sizeof header, &header, sizeof header);
  return memory;
}

void ReleaseLarge(void* memory) {
  if (memory == nullptr) return;
  Header header;
  std::memcpy(&header, static_cast<uint8_t*>(memory) - sizeof header, sizeof header);
  ::munmap(header.mapping, header.length);
}
