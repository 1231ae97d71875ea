/*
 * Splits INI text into lines and finds a key in it, in one forward pass without copying: names and
 * values are views into the caller's text, which must outlive them. FindProfileKey takes one line
 * at a time from ReadProfileLine and goes on from its next offset, while Classify decides what the
 * line is. Names match without regard to the case of ASCII letters only.
 */
#include "ProfileLines.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsProfileBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void Classify(std::string_view text, ProfileLine& line) {
  const std::string_view content = Trim(text.substr(line.begin, line.end - line.begin));
  line.name = {};
  line.value = {};
  line.hasValue = false;
  if (content.empty()) {
    line.kind = ProfileLine::Kind::kBlank;
  } else if (content.front() == ';') {
    line.kind = ProfileLine::Kind::kComment;
  } else if (content.front() == '[' && content.rfind(']') != std::string_view::npos) {
    // Text after the last "]" is ignored; a "[" without any "]" is a key's name.
    line.kind = ProfileLine::Kind::kSection;
    // For "[a]b] x" the last "]" is at 4, so three characters from 1 give the name "a]b".
    line.name = Trim(content.substr(1, content.rfind(']') - 1));
  } else if (const size_t eq = content.find('='); eq != std::string_view::npos) {
    line.kind = ProfileLine::Kind::kKey;
    line.hasValue = true;
    line.name = Trim(content.substr(0, eq));
    std::string_view value = content.substr(eq + 1);
    // The value is a C string to the platform: it ends at its first NUL.
    value = value.substr(0, value.find('\0'));
    line.value = Trim(value);
  } else {
    line.kind = ProfileLine::Kind::kKey;
    line.name = content;
  }
}

}  // namespace

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

bool ReadProfileLine(std::string_view text, size_t pos, ProfileLine& line) {
  if (pos >= text.size()) return false;
  line.begin = pos;
  const size_t brk = text.find_first_of("\r\n", pos);
  line.end = brk == std::string_view::npos ? text.size() : brk;
  line.next = line.end;
  if (line.next < text.size()) {
    const bool crlf =
        text[line.next] == '\r' && line.next + 1 < text.size() && text[line.next + 1] == '\n';
    // CRLF is one line end: "a=1\r\n" has end 3 and next 5. Next always passes pos, so a caller's
    // loop ends.
    line.next += crlf ? 2 : 1;
  }
  Classify(text, line);
  return true;
}

bool SameProfileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

ProfileKeyPlace FindProfileKey(std::string_view text, std::string_view section,
                               std::string_view key) {
  ProfileKeyPlace place;
  ProfileLine line;
  for (size_t pos = 0; ReadProfileLine(text, pos, line); pos = line.next) {
    if (line.kind == ProfileLine::Kind::kSection) {
      // Only the first section of the name counts; the next section line ends it.
      if (place.sectionFound) break;
      if (SameProfileName(line.name, section)) {
        place.sectionFound = true;
        place.section = line;
        // The section's own line stands in as last until a key line follows.
        place.last = line;
      }
      continue;
    }
    if (!place.sectionFound) continue;
    if (line.kind == ProfileLine::Kind::kKey) {
      // Moves on even after the key is found, so the scan must run to the section's end; trailing
      // blanks and comments leave it alone.
      place.last = line;
      // With duplicate keys the first one wins.
      if (!place.keyFound && SameProfileName(line.name, key)) {
        place.keyFound = true;
        place.key = line;
      }
    }
  }
  return place;
}
