#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Little-endian fixed-width coding, byte by byte, so that the result never
// depends on the host's byte order or alignment.

inline uint32_t DecodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void EncodeFixed32(uint8_t* p, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    // The same four bytes in one store: compilers do not always merge the
    // byte stores below, and the index's pass writes two of these per entry.
    std::memcpy(p, &value, sizeof value);
  } else {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
  }
}

// The 64-bit form: the low half first.
inline uint64_t DecodeFixed64(const uint8_t* p) {
  return uint64_t{DecodeFixed32(p)} | uint64_t{DecodeFixed32(p + 4)} << 32;
}

inline void EncodeFixed64(uint8_t* p, uint64_t value) {
  EncodeFixed32(p, static_cast<uint32_t>(value));
  EncodeFixed32(p + 4, static_cast<uint32_t>(value >> 32));
}
