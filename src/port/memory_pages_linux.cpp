#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "MemoryPages.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, which is harmless
#endif

void BackPagesNow(void* buffer, size_t size) {
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only the whole pages inside the buffer: the ones it shares belong to the
  // heap's other users as well.
  const auto begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
