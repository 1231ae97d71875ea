#pragma once

#include <cstddef>

// Memory for the few large arrays of a run (the index and its plan, the
// pieces of the copy), left as the system hands it out: nothing fills it.
// Where the system has huge pages it is taken in them, since one fault per
// 4 KiB page of a freshly started process costs more than filling the page
// (about 2.7 ms against 0.13 ms for 6 MiB in the benchmark's machine); the
// resident size then grows to whole huge pages.
//
// Throws std::bad_alloc when there is no memory. ReleaseLarge takes what
// AllocateLarge returned (or nullptr).
void* AllocateLarge(size_t size);
void ReleaseLarge(void* memory);
