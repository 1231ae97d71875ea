#pragma once

// The compiler builtins the program uses, under one name for every compiler.

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

// Asks for the cache line holding p ahead of a read; a hint, never a fault.
inline void PrefetchForRead(const void* p) {
#if defined(_MSC_VER) && !defined(__clang__)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  __builtin_prefetch(p);
#endif
}

// Lets the compiler check the arguments of a printf-like function against its format, the
// format being argument f and the values starting at argument v.
#if defined(__MINGW32__)
#define TARNWICK_PRINTF_LIKE(f, v) __attribute__((format(__MINGW_PRINTF_FORMAT, f, v)))
#elif defined(__GNUC__)
#define TARNWICK_PRINTF_LIKE(f, v) __attribute__((format(printf, f, v)))
#else
#define TARNWICK_PRINTF_LIKE(f, v)
#endif
