#pragma once

#include <cstddef>

// A buffer of size bytes (not zero-filled) whose pages are given their memory
// now, in one call, rather than in one fault per page as they are first
// written (a virtual machine's fault costs about a microsecond a page); on
// Linux in pages of 2 MiB where the buffer has whole ones, which the system
// backs in one step each, and a read into them or a pass over them then
// misses the address cache less. nullptr where the system gives no such
// buffer (allocate one as usual then). Given back with ReleaseBacked(buffer,
// size) only.
void* AllocateBacked(size_t size);
void ReleaseBacked(void* buffer, size_t size);
