#pragma once

#include <cstddef>
#include <string_view>

// One line of INI text, located by byte offsets into that text so that a
// writer can replace or insert around it and keep every other byte.
struct ProfileLine {
  enum class Kind {
    kBlank,    // nothing but blanks
    kComment,  // first non-blank character is ";"
    kSection,  // "[" name "]", the name running to the line's last "]"
    kKey,      // name "=" value, split at the first "="; a line without "=" is
               // the key without a value, which reads as the default
  };

  Kind What = Kind::kBlank;
  size_t Begin = 0;        // the line's first byte
  size_t End = 0;          // one past its last byte, before the line end
  size_t Next = 0;         // the first byte after the line end (== End on a last line without one)
  std::string_view Name;   // section or key name, blanks trimmed
  std::string_view Value;  // key value up to its first NUL, blanks trimmed, quotes kept
  bool HasValue = false;   // a key line with "="
};

// Blanks around names and values: space, tab, vertical tab, form feed and
// the old end-of-file mark 0x1A.
bool IsProfileBlank(char c);

// The line of text that starts at pos, split off at CRLF, LF or CR alike and
// classified. False when pos is at the end: text after a final line end forms
// no extra line. Lines are read one at a time so that a file of any size costs
// no memory beyond its text.
bool ReadProfileLine(std::string_view text, size_t pos, ProfileLine& line);

// Section and key names match without regard to ASCII letter case.
bool SameProfileName(std::string_view a, std::string_view b);

// Where key lies in the first section named section of text.
struct ProfileKeyPlace {
  bool SectionFound = false;
  ProfileLine Section;  // the section's line
  bool KeyFound = false;
  ProfileLine Key;   // the section's first line naming key
  ProfileLine Last;  // the section's last line that is neither blank nor a
                     // comment (its own line when it has none)
};
ProfileKeyPlace FindProfileKey(std::string_view text, std::string_view section,
                               std::string_view key);
