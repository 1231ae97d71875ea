#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "MemoryPages.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, which is harmless
#endif

namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

uintptr_t Page() {
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t MappedLength(size_t size) { return (size + Page() - 1) & ~(Page() - 1); }

}  // namespace

void* AllocateBacked(size_t size) {
  if (size == 0) return nullptr;
  const size_t length = MappedLength(size);
  // Room for a start on a large page's boundary; what lies outside goes back.
  const size_t slack = length >= kLargePage ? kLargePage : 0;
  void* map =
      ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(map);
  const uintptr_t begin = slack == 0 ? start : (start + kLargePage - 1) & ~(kLargePage - 1);
  if (begin > start) ::munmap(map, begin - start);
  if (start + slack > begin) {
    ::munmap(reinterpret_cast<void*>(begin + length), start + slack - begin);
  }
  auto* buffer = reinterpret_cast<void*>(begin);
  // Hints both: refused, the pages come one fault at a time, as small ones.
  if (slack != 0) ::madvise(buffer, length, MADV_HUGEPAGE);
  ::madvise(buffer, length, MADV_POPULATE_WRITE);
  return buffer;
}

void ReleaseBacked(void* buffer, size_t size) {
  if (buffer != nullptr) ::munmap(buffer, MappedLength(size));
}
