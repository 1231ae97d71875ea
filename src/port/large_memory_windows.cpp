#include <new>

#include "LargeMemory.h"

// Large pages need a privilege that users do not have: the heap's memory.
void* AllocateLarge(size_t size) { return ::operator new(size); }

void ReleaseLarge(void* memory) { ::operator delete(memory); }
