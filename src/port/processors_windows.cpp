/*
 * Counts the processors this process may run on: an affinity mask of 0x0F gives 4.
 */
#include <bit>

#include "Processors.h"
#include "api_windows.h"

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  return 1;
}
