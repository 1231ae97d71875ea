#include "MemoryPages.h"

// Windows backs a committed page at its first touch; there is no call that
// does so ahead for the process's own heap: the buffer comes from it as usual.
void* AllocateBacked(size_t) { return nullptr; }
void ReleaseBacked(void*, size_t) {}
