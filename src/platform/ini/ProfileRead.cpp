/*
 * Copies one key's value out of INI text, less one pair of matching quotes; nullopt means the key
 * was not found, which a key with an empty value is not.
 */
#include "platform/ini/ProfileRead.h"

#include "platform/ini/ProfileLines.h"

namespace {

std::string_view Unquote(std::string_view value) {
  // A lone quote is both front and back; without the size test, size() - 2 would wrap around.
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
  if (!place.keyFound) return std::nullopt;
  return std::string(Unquote(place.key.value));
}
