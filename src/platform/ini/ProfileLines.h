#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// One line of INI text, located by byte offsets into that text so that a
// writer can replace or insert around it and keep every other byte.
struct ProfileLine {
  enum class Kind {
    kBlank,    // nothing but blanks
    kComment,  // first non-blank character is ";"
    kSection,  // "[" name "]", the name running to the line's last "]"
    kKey,      // name "=" value, split at the first "="
    kOther,    // any other text; never matches a key
  };

  Kind kind = Kind::kBlank;
  size_t begin = 0;        // the line's first byte
  size_t end = 0;          // one past its last byte, before the line end
  size_t next = 0;         // the first byte after the line end (== end on a last line without one)
  std::string_view name;   // section or key name, blanks trimmed
  std::string_view value;  // key value, blanks trimmed, quotes kept
};

// Splits text at CRLF, LF and CR alike and classifies each line. Text after a
// final line end forms no extra line.
std::vector<ProfileLine> SplitProfileLines(std::string_view text);

// Section and key names match without regard to ASCII letter case.
bool SameProfileName(std::string_view a, std::string_view b);

// The index of the first section line named section, or lines.size().
size_t FindProfileSection(const std::vector<ProfileLine>& lines, std::string_view section);

// The index of the line after the section that starts at line s: the next
// section line, or lines.size().
size_t ProfileSectionEnd(const std::vector<ProfileLine>& lines, size_t s);

// The index of the first key line named key in [from, to), or to.
size_t FindProfileKey(const std::vector<ProfileLine>& lines, size_t from, size_t to,
                      std::string_view key);
