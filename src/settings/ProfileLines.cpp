#include "ProfileLines.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsProfileBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void Classify(std::string_view text, ProfileLine& line) {
  const std::string_view content = Trim(text.substr(line.Begin, line.End - line.Begin));
  line.Name = {};
  line.Value = {};
  line.HasValue = false;
  if (content.empty()) {
    line.What = ProfileLine::Kind::kBlank;
  } else if (content.front() == ';') {
    line.What = ProfileLine::Kind::kComment;
  } else if (content.front() == '[' && content.rfind(']') != std::string_view::npos) {
    // Text after the last "]" is ignored; a "[" without any "]" is a key's name.
    line.What = ProfileLine::Kind::kSection;
    line.Name = Trim(content.substr(1, content.rfind(']') - 1));
  } else if (const size_t eq = content.find('='); eq != std::string_view::npos) {
    line.What = ProfileLine::Kind::kKey;
    line.HasValue = true;
    line.Name = Trim(content.substr(0, eq));
    std::string_view value = content.substr(eq + 1);
    // The value is a C string to the platform: it ends at its first NUL.
    value = value.substr(0, value.find('\0'));
    line.Value = Trim(value);
  } else {
    line.What = ProfileLine::Kind::kKey;
    line.Name = content;
  }
}

}  // namespace

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

bool ReadProfileLine(std::string_view text, size_t pos, ProfileLine& line) {
  if (pos >= text.size()) return false;
  line.Begin = pos;
  const size_t brk = text.find_first_of("\r\n", pos);
  line.End = brk == std::string_view::npos ? text.size() : brk;
  line.Next = line.End;
  if (line.Next < text.size()) {
    const bool crlf =
        text[line.Next] == '\r' && line.Next + 1 < text.size() && text[line.Next + 1] == '\n';
    line.Next += crlf ? 2 : 1;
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
  for (size_t pos = 0; ReadProfileLine(text, pos, line); pos = line.Next) {
    if (line.What == ProfileLine::Kind::kSection) {
      // Only the first section of the name counts; the next section line ends it.
      if (place.SectionFound) break;
      if (SameProfileName(line.Name, section)) {
        place.SectionFound = true;
        place.Section = line;
        place.Last = line;
      }
      continue;
    }
    if (!place.SectionFound) continue;
    if (line.What == ProfileLine::Kind::kKey) {
      place.Last = line;
      if (!place.KeyFound && SameProfileName(line.Name, key)) {
        place.KeyFound = true;
        place.Key = line;
      }
    }
  }
  return place;
}
