#include "MemoryPages.h"

// Windows backs a committed page at its first touch; there is no call that
// does so ahead for the process's own heap.
void BackPagesNow(void*, size_t) {}
