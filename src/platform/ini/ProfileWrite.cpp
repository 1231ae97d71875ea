/*
 * Sets one key in INI text by editing a copy at byte offsets taken from the original. Each path
 * that uses those offsets makes a single replace or insert, so no earlier edit can have shifted
 * them.
 */
#include "platform/ini/ProfileWrite.h"

#include <vector>

#include "platform/ini/ProfileLines.h"

namespace {

std::string_view LineEndOf(std::string_view text) {
  const size_t brk = text.find_first_of("\r\n");
  if (brk == std::string_view::npos) return "\n";
  // A CR may be the text's last byte, so the bound is tested before the byte after it is read.
  if (text[brk] == '\r') return brk + 1 < text.size() && text[brk + 1] == '\n' ? "\r\n" : "\r";
  return "\n";
}

std::string KeyLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  return line;
}

}  // namespace

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  const std::vector<ProfileLine> lines = SplitProfileLines(text);
  const std::string_view eol = LineEndOf(text);
  std::string out(text);

  const size_t s = FindProfileSection(lines, section);
  if (s == lines.size()) {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += '[';
    out += section;
    out += ']';
    out += eol;
    out += KeyLine(key, value);
    out += eol;
    return out;
  }

  const size_t end = ProfileSectionEnd(lines, s);
  const size_t k = FindProfileKey(lines, s + 1, end, key);
  // A miss is reported as the end of the searched range, here end, which is not lines.size() when
  // another section follows.
  if (k != end) {
    const ProfileLine& line = lines[k];
    // Stops at line.end, so the line keeps its own line end even where that differs from eol.
    out.replace(line.begin, line.end - line.begin, KeyLine(line.name, value));
    return out;
  }

  // Blank lines and comments at the section's end stay between it and the next.
  size_t anchor = s;
  for (size_t i = s + 1; i < end; ++i) {
    if (lines[i].kind != ProfileLine::Kind::kBlank &&
        lines[i].kind != ProfileLine::Kind::kComment) {
      anchor = i;
    }
  }
  const ProfileLine& after = lines[anchor];
  std::string insert;
  // For "[a]" the insert becomes "\nk=v\n" at offset 3; without the leading line end the key would
  // join the section line.
  if (after.next == after.end) insert += eol;  // the last line, without a line end
  insert += KeyLine(key, value);
  insert += eol;
  out.insert(after.next, insert);
  return out;
}
