#include "LosslessUtf16.h"

#include <cstdint>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

}  // namespace

DecodedChar LosslessCharAt(std::string_view bytes) {
  // Refused, unlike in WideText: an encoded U+DC80 ... U+DCFF would read as the escape of a
  // byte and come back as that one byte, and an encoded high surrogate before an escape would
  // pair with it; either way bytes would be lost.
  const DecodedChar d = DecodeUtf8(bytes, EncodedSurrogates::kRefused);
  if (d.Length > 0) return d;
  return {char32_t{kEscapeBase} + static_cast<uint8_t>(bytes[0]), 1};
}

std::u16string Utf16FromBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const DecodedChar d = LosslessCharAt(bytes.substr(i));
    AppendUtf16(out, d.Char);
    i += d.Length;
  }
  return out;
}

std::string BytesFromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedChar d = DecodeUtf16(text.substr(i));
    if (d.Char >= kEscapeBase + 0x80 && d.Char <= kEscapeBase + 0xFF) {
      out += static_cast<char>(d.Char - kEscapeBase);
    } else {
      AppendUtf8(out, d.Char);
    }
    i += d.Length;
  }
  return out;
}
