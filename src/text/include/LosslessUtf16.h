#pragma once

#include <string>
#include <string_view>

#include "UnicodeCoding.h"

// The program's texts and paths are 8-bit strings, and every byte of them must survive a trip
// through UTF-16 (the window's text, a settings file in UTF-16). So the mapping keeps bytes that
// are not UTF-8 instead of replacing them:
// - each well-formed UTF-8 sequence becomes its character;
// - every other byte b (0x80 ... 0xFF: a Windows-1252 "ü", a cut sequence, an encoded
//   surrogate) becomes the lone surrogate U+DC00 + b, which no well-formed sequence yields.
std::u16string Utf16FromBytes(std::string_view bytes);

// The character at the front of bytes (which is not empty) as Utf16FromBytes maps it, and how
// many bytes it takes: a well-formed UTF-8 character, or else U+DC00 plus the first byte, one
// byte long. For writers of other escaped forms of the same mapping (the check's JSON).
DecodedChar LosslessCharAt(std::string_view bytes);

// The inverse: BytesFromUtf16(Utf16FromBytes(b)) == b for every byte string b. Characters
// become UTF-8; a lone surrogate U+DC80 ... U+DCFF becomes its byte again, and any other lone
// surrogate its three-byte form, so that nothing is dropped.
std::string BytesFromUtf16(std::u16string_view text);
