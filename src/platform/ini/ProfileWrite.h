#pragma once

#include <string>
#include <string_view>

// INI text with key in section set to value, every other byte of text kept:
// - the first matching key line of the first matching section is replaced by
//   name=value, the name as the file spells it;
// - a missing key goes after the last non-blank, non-comment line of its
//   section (right after the section line when it has none);
// - a missing section goes at the end, with no blank line before it.
// The value is written exactly as given, with no blanks or quotes added. New
// lines take the text's first line end; LF when it has none.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);
