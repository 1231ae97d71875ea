#include "platform/ini/ProfileRead.h"

#include "platform/ini/ProfileLines.h"

namespace {

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  const std::vector<ProfileLine> lines = SplitProfileLines(text);
  const size_t s = FindProfileSection(lines, section);
  if (s == lines.size()) return std::nullopt;
  const size_t end = ProfileSectionEnd(lines, s);
  const size_t k = FindProfileKey(lines, s + 1, end, key);
  if (k == end) return std::nullopt;
  return std::string(Unquote(lines[k].value));
}
