#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of key in the first section named section of INI text, up to its
// first NUL, blanks trimmed and one pair of enclosing quotes (both " or both ')
// removed; nothing when the section or the key is missing. Only the first
// matching section and, within it, the first matching key count; a key line
// without "=" holds an empty value.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);
