#include "ProfileRead.h"

#include "ProfileLines.h"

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
  const ProfileKeyPlace place = FindProfileKey(text, section, key);
  // A key line without "=" hides later lines of the key but has no value: the
  // caller's default, as the platform gives.
  if (!place.KeyFound || !place.Key.HasValue) return std::nullopt;
  return std::string(Unquote(place.Key.Value));
}
