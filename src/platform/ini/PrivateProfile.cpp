#include "platform/ini/PrivateProfile.h"

#include <optional>

#include "platform/ini/ProfileRead.h"
#include "platform/ini/ProfileWrite.h"
#include "platform/ini/ReplaceFile.h"

namespace {

// Judged by the mode bits, not by access(): root may write anything, but the
// read-only attribute these bits stand for holds for every user.
bool IsWritableDirectory(Env& env, const std::string& dir) {
  return env.FileMode(dir).has_value() && !env.FileExists(dir) && !env.IsReadOnly(dir);
}

}  // namespace

std::string GetPrivateProfileString(Env& env, const std::string& section, const std::string& key,
                                    const std::string& defaultValue, size_t bufferSize,
                                    const std::string& fileName) {
  std::optional<std::string> value;
  if (const std::optional<std::string> text = env.ReadWholeFile(fileName)) {
    value = FindProfileValue(*text, section, key);
  }
  std::string result = value.value_or(defaultValue);
  const size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
  if (result.size() > room) result.resize(room);
  return result;
}

bool WritePrivateProfileString(Env& env, const std::string& section, const std::string& key,
                               const std::string& value, const std::string& fileName) {
  if (!IsWritableDirectory(env, DirectoryOf(fileName))) return false;
  std::string old;
  const bool exists = env.FileMode(fileName).has_value();
  if (exists) {
    if (!env.FileExists(fileName) || env.IsReadOnly(fileName)) return false;
    std::optional<std::string> text = env.ReadWholeFile(fileName);
    // Never replace what could not be read: its other keys would be lost.
    if (!text) return false;
    old = std::move(*text);
  }
  const std::string updated = SetProfileValue(old, section, key, value);
  if (exists && updated == old) return true;
  return ReplaceFileContent(env, fileName, updated);
}
