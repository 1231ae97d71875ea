#include "WideText.h"

#include <cstdint>

#include "UnicodeCoding.h"

namespace {

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string NarrowFromWide(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<std::u16string> WideFromNarrow(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  bool lastWasHigh = false;
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = byte(i);
    uint32_t c;
    size_t length;
    uint32_t least;
    if (lead < 0x80) {
      c = lead, length = 1, least = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F, length = 2, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F, length = 3, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07, length = 4, least = 0x10000;
    } else {
      return std::nullopt;
    }
    for (size_t k = 1; k < length; ++k) {
      if (!continuation(i + k)) return std::nullopt;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF) return std::nullopt;
    // A high and a low surrogate each in its own three-byte form would come back
    // from NarrowFromWide as one four-byte character: two spellings of one name.
    if (lastWasHigh && IsLowSurrogate(c)) return std::nullopt;
    lastWasHigh = IsHighSurrogate(c);
    AppendUtf16(out, c);
    i += length;
  }
  return out;
}
