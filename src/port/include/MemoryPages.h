#pragma once

#include <cstddef>

// Gives the pages of a large buffer just allocated their memory now, in one
// call, rather than in one fault per page as they are first written (a
// virtual machine's fault costs about a microsecond a page). Only a hint:
// where the system has no such call, the faults come as before.
void BackPagesNow(void* buffer, size_t size);
