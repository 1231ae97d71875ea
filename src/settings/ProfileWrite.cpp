#include "ProfileWrite.h"

#include "Env.h"
#include "ProfileLines.h"

namespace {

std::string_view LineEndOf(std::string_view text) {
  const size_t brk = text.find_first_of("\r\n");
  // A file without a line end yet gets what the platform's own profile functions write.
  if (brk == std::string_view::npos) return NativeLineEnd();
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

std::string_view StorableProfileValue(std::string_view value) {
  // The explicit length 3 keeps the leading NUL in the set. With no match, find_first_of gives
  // npos and the whole value stays.
  return value.substr(0, value.find_first_of(std::string_view("\0\r\n", 3)));
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  value = StorableProfileValue(value);
  const ProfileKeyPlace place = FindProfileKey(text, section, key);
  const std::string_view eol = LineEndOf(text);
  std::string out;

  if (!place.SectionFound) {
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    out = text;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += '[';
    out += section;
    out += ']';
    out += eol;
    out += KeyLine(key, value);
    out += eol;
    return out;
  }

  if (place.KeyFound) {
    const ProfileLine& line = place.Key;
    if (line.HasValue && line.Value == value) return std::string(text);
    const std::string replacement = KeyLine(line.Name, value);
    out.reserve(text.size() - (line.End - line.Begin) + replacement.size());
    out.append(text.substr(0, line.Begin));
    out += replacement;
    out.append(text.substr(line.End));
    return out;
  }

  // Blank lines and comments at the section's end stay between it and the next.
  const ProfileLine& after = place.Last;
  std::string insert;
  if (after.Next == after.End) insert += eol;  // the last line, without a line end
  insert += KeyLine(key, value);
  insert += eol;
  out.reserve(text.size() + insert.size());
  out.append(text.substr(0, after.Next));
  out += insert;
  out.append(text.substr(after.Next));
  return out;
}
