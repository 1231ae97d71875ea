#pragma once

#include <string>
#include <string_view>

// The bytes of a settings file in UTF-16LE with its mark FF FE.
inline std::string Utf16File(std::u16string_view text) {
  std::string bytes("\xFF\xFE", 2);
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}
