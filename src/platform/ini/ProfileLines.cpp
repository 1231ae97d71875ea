/*
 * Cuts INI text into classified lines, then finds sections and keys among them. A line's next is
 * the begin of the line after it, so the lines cover the text without gaps. A found section's
 * index leads to its end, and the two bound the search for a key; names match without regard to
 * ASCII case, and a failed search returns its upper bound.
 */
#include "platform/ini/ProfileLines.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The order of the tests decides: ";a=b" is a comment, "[a]=b" a section, and "[a=b", having no
// "]", a key named "[a".
void Classify(std::string_view text, ProfileLine& line) {
  const std::string_view content = Trim(text.substr(line.begin, line.end - line.begin));
  if (content.empty()) {
    line.kind = ProfileLine::Kind::kBlank;
  } else if (content.front() == ';') {
    line.kind = ProfileLine::Kind::kComment;
  } else if (content.front() == '[' && content.rfind(']') != std::string_view::npos) {
    // Text after the last "]" is ignored; a "[" without any "]" is no section.
    line.kind = ProfileLine::Kind::kSection;
    // In "[a]b]c" the last "]" is at 4, so the three characters "a]b" are the name.
    line.name = Trim(content.substr(1, content.rfind(']') - 1));
  } else if (const size_t eq = content.find('='); eq != std::string_view::npos) {
    line.kind = ProfileLine::Kind::kKey;
    line.name = Trim(content.substr(0, eq));
    line.value = Trim(content.substr(eq + 1));
  } else {
    line.kind = ProfileLine::Kind::kOther;
  }
}

}  // namespace

std::vector<ProfileLine> SplitProfileLines(std::string_view text) {
  std::vector<ProfileLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    ProfileLine line;
    line.begin = pos;
    const size_t brk = text.find_first_of("\r\n", pos);
    line.end = brk == std::string_view::npos ? text.size() : brk;
    // For "a\r\nb" end is 1 and next becomes 3; a lone CR or LF also ends a line.
    line.next = line.end;
    if (line.next < text.size()) {
      const bool crlf =
          text[line.next] == '\r' && line.next + 1 < text.size() && text[line.next + 1] == '\n';
      line.next += crlf ? 2 : 1;
    }
    Classify(text, line);
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

bool SameProfileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

size_t FindProfileSection(const std::vector<ProfileLine>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == ProfileLine::Kind::kSection && SameProfileName(lines[i].name, section)) {
      return i;
    }
  }
  return lines.size();
}

// s must be the index of a found section: lines.size() would give one more than that.
size_t ProfileSectionEnd(const std::vector<ProfileLine>& lines, size_t s) {
  size_t i = s + 1;
  while (i < lines.size() && lines[i].kind != ProfileLine::Kind::kSection) ++i;
  return i;
}

size_t FindProfileKey(const std::vector<ProfileLine>& lines, size_t from, size_t to,
                      std::string_view key) {
  for (size_t i = from; i < to; ++i) {
    // Of duplicate keys the first wins.
    if (lines[i].kind == ProfileLine::Kind::kKey && SameProfileName(lines[i].name, key)) return i;
  }
  return to;
}
