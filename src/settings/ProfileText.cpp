#include "ProfileText.h"

#include <utility>

#include "LosslessUtf16.h"

namespace {

constexpr std::string_view kUtf16Mark("\xFF\xFE", 2);
constexpr std::string_view kUtf8Mark("\xEF\xBB\xBF", 3);

}  // namespace

bool ProfileText::IsUtf16(std::string_view bytes) { return bytes.starts_with(kUtf16Mark); }

ProfileText ProfileText::FromFile(std::string bytes) {
  ProfileText result;
  const std::string_view view(bytes);
  if (IsUtf16(view)) {
    result.Encoding = Form::kUtf16;
    // A last odd byte is half a unit and no character.
    std::u16string units((view.size() - kUtf16Mark.size()) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      const auto lo = static_cast<unsigned char>(view[kUtf16Mark.size() + 2 * i]);
      const auto hi = static_cast<unsigned char>(view[kUtf16Mark.size() + 2 * i + 1]);
      units[i] = static_cast<char16_t>(lo | hi << 8);
    }
    result.Text = BytesFromUtf16(units);
  } else if (view.starts_with(kUtf8Mark)) {
    result.Encoding = Form::kUtf8Mark;
    bytes.erase(0, kUtf8Mark.size());
    result.Text = std::move(bytes);
  } else {
    result.Text = std::move(bytes);
  }
  return result;
}

std::string ProfileText::ToFile(std::string text) const {
  switch (Encoding) {
    case Form::kPlain:
      return text;
    case Form::kUtf8Mark:
      return text.insert(0, kUtf8Mark);
    case Form::kUtf16: {
      const std::u16string units = Utf16FromBytes(text);
      std::string bytes(kUtf16Mark);
      bytes.reserve(kUtf16Mark.size() + 2 * units.size());
      for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
      }
      return bytes;
    }
  }
  return text;
}
