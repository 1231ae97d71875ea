#pragma once

#include <cstddef>
#include <functional>

// Runs body, which reads the mapped bytes [begin, begin + size). A fault on
// those bytes (the file behind them shrank, or its medium failed) would
// otherwise kill the process; here it ends body at once, by a jump out of the
// fault, and the call returns false. Nothing on body's stack may need
// destroying, since the jump skips it. A fault elsewhere is left to take its
// usual course. True when body returned normally.
bool RunGuardingMappedReads(const void* begin, size_t size, const std::function<void()>& body);
