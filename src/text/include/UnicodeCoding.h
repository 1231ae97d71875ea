#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one UTF-8 and UTF-16 coding that the program's text mappings (WideText, LosslessUtf16)
// share, in both directions.

// Appends the UTF-8 bytes of the code point c (any value below 0x110000,
// surrogates included, which both text mappings carry through unpaired).
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Appends the UTF-16 units of the code point c: a surrogate pair above U+FFFF.
inline void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// One character read from the front of a text: its code point and how many units (bytes or
// UTF-16 units) it takes. A length of 0 means the front holds no character.
struct DecodedChar {
  char32_t Char;
  size_t Length;
};

// Whether the three-byte form of a surrogate (U+D800 ... U+DFFF) reads as a character. The two
// mappings must differ here, and each says why where it chooses.
enum class EncodedSurrogates { kRefused, kAccepted };

// The UTF-8 character at the front of bytes (which is not empty), or length 0 when its front is
// no well-formed sequence: a byte that starts none, a sequence cut short or broken by a byte
// that is no continuation, an overlong form, a code point above U+10FFFF, and a surrogate
// unless accepted.
inline DecodedChar DecodeUtf8(std::string_view bytes, EncodedSurrogates surrogates) {
  const auto at = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = at(0);
  if (lead < 0x80) return {lead, 1};
  char32_t c;
  size_t length;
  char32_t least;  // below it, the form is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    c = lead & 0x1F, length = 2, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    c = lead & 0x0F, length = 3, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    c = lead & 0x07, length = 4, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (bytes.size() < length) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    if ((at(k) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (at(k) & 0x3F);
  }
  if (c < least || c > 0x10FFFF) return {0, 0};
  if (surrogates == EncodedSurrogates::kRefused && c >= 0xD800 && c <= 0xDFFF) return {0, 0};
  return {c, length};
}

// The UTF-16 character at the front of units (which is not empty): a high surrogate followed
// by a low one is one character of two units; any other unit, a lone surrogate included, is a
// character of one.
inline DecodedChar DecodeUtf16(std::u16string_view units) {
  const char32_t u = units[0];
  if (u >= 0xD800 && u <= 0xDBFF && units.size() > 1 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
    return {0x10000 + ((u - 0xD800) << 10) + (units[1] - 0xDC00), 2};
  }
  return {u, 1};
}
