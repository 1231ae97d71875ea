#include "WideText.h"

#include <string_view>

#include "UnicodeCoding.h"

namespace {

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string NarrowFromWide(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  const std::u16string_view units(wide);
  for (size_t i = 0; i < units.size();) {
    const DecodedChar d = DecodeUtf16(units.substr(i));
    AppendUtf8(out, d.Char);
    i += d.Length;
  }
  return out;
}

std::optional<std::u16string> WideFromNarrow(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const std::string_view bytes(text);
  bool lastWasHigh = false;
  for (size_t i = 0; i < bytes.size();) {
    // Accepted, unlike in LosslessUtf16: a Windows name may hold a lone surrogate, which
    // NarrowFromWide writes in its three-byte form, and it must name the same file again.
    const DecodedChar d = DecodeUtf8(bytes.substr(i), EncodedSurrogates::kAccepted);
    if (d.Length == 0) return std::nullopt;
    // A high and a low surrogate each in its own three-byte form would come back
    // from NarrowFromWide as one four-byte character: two spellings of one name.
    if (lastWasHigh && IsLowSurrogate(d.Char)) return std::nullopt;
    lastWasHigh = IsHighSurrogate(d.Char);
    AppendUtf16(out, d.Char);
    i += d.Length;
  }
  return out;
}
