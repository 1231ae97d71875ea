#pragma once

#include <string>
#include <string_view>

// The part of value that a write stores: everything before its first NUL, CR
// or LF. The platform's functions take C strings, so nothing after a NUL
// reaches them; and a line break inside a value would end its line and start
// another, which the next read takes for a key of its own. Cutting there keeps
// what a one-line field shows and never adds a line.
std::string_view StorableProfileValue(std::string_view value);

// INI text with key in section set to StorableProfileValue(value), every other
// byte of text kept:
// - when the first matching key line of the first matching section already
//   holds that value byte for byte (as read, before quotes are removed), the
//   text is returned as it is, hand-made spacing included;
// - otherwise that line is replaced by name=value, the name as the file spells it;
// - a missing key goes after the last non-blank, non-comment line of its
//   section (right after the section line when it has none);
// - a missing section goes at the end, with no blank line before it.
// The value is written exactly as given, with no blanks or quotes added. New
// lines take the text's first line end; when it has none, the platform's own
// (CRLF on Windows, LF elsewhere).
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);
