#pragma once

#include <string>
#include <string_view>

// The text of a settings file in the form the profile functions work on, 8-bit, and the way
// back into the file's own form:
// - a file that starts with the UTF-16LE mark FF FE is UTF-16, its characters taken to 8 bits
//   as Utf16FromBytes/BytesFromUtf16 map them;
// - a file that starts with the UTF-8 mark EF BB BF has it skipped, and kept on a write;
// - anything else is 8-bit already.
struct ProfileText {
  enum class Form { kPlain, kUtf8Mark, kUtf16 };

  Form Encoding = Form::kPlain;
  std::string Text;  // 8-bit, without the mark

  // True for the bytes of a file in UTF-16.
  static bool IsUtf16(std::string_view bytes);

  // Reads file bytes.
  static ProfileText FromFile(std::string bytes);

  // The file bytes for text in this form, mark included.
  std::string ToFile(std::string text) const;
};
