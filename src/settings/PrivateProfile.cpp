#include "PrivateProfile.h"

#include <memory>
#include <optional>
#include <utility>

#include "ProfileRead.h"
#include "ProfileText.h"
#include "ProfileWrite.h"
#include "ReplaceFile.h"

namespace {

// How long a write waits for another program's write to the same file: long enough for a
// synced write on a disk that other work has slowed down to seconds.
constexpr unsigned kLockWaitMs = 20000;

// Judged by the mode bits, not by access(): root may write anything, but the
// read-only attribute these bits stand for holds for every user.
bool IsWritableDirectory(Env& env, const std::string& dir) {
  return env.FileMode(dir).has_value() && !env.FileExists(dir) && !env.IsReadOnly(dir);
}

bool HoldsLineEndOrNul(const std::string& name) {
  return name.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos;
}

// The read-modify-write of path (which may not exist yet), made while this process alone
// may write it.
bool UpdateFile(Env& env, const std::string& path, const std::string& section,
                const std::string& key, const std::string& value) {
  std::optional<std::string> bytes;
  if (env.FileMode(path).has_value()) {
    if (!env.FileExists(path) || env.IsReadOnly(path)) return false;
    bytes = env.ReadWholeFile(path);
    // Never replace what could not be read: its other keys would be lost.
    if (!bytes) return false;
  }
  const bool exists = bytes.has_value();
  // Only a UTF-16 file needs its bytes once more, for the check below.
  const std::string original = exists && ProfileText::IsUtf16(*bytes) ? *bytes : "";
  const ProfileText old = ProfileText::FromFile(std::move(bytes).value_or(std::string()));
  // A UTF-16 file whose units do not all come back from 8 bits (a stray surrogate, an odd
  // last byte) would lose them in the rewrite: such a file is left alone.
  if (old.form == ProfileText::Form::kUtf16 && old.ToFile(old.text) != original) return false;
  std::string updated = SetProfileValue(old.text, section, key, value);
  if (exists && updated == old.text) return true;
  return ReplaceFileContent(env, path, old.ToFile(std::move(updated)));
}

}  // namespace

std::string ReadProfileValue(Env& env, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t bufferSize,
                             const std::string& fileName) {
  std::optional<std::string> value;
  if (std::optional<std::string> bytes = env.ReadWholeFile(fileName)) {
    value = FindProfileValue(ProfileText::FromFile(std::move(*bytes)).text, section, key);
  }
  std::string result = value.value_or(defaultValue);
  const size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
  if (result.size() > room) result.resize(room);
  return result;
}

bool WriteProfileValue(Env& env, const std::string& section, const std::string& key,
                       const std::string& value, const std::string& fileName) {
  // A name with a line break would write a line that reads as something else.
  if (HoldsLineEndOrNul(section) || HoldsLineEndOrNul(key)) return false;
  // A symbolic link stays a link: the file it names is the one rewritten, beside itself.
  const std::optional<std::string> path = env.FinalPath(fileName);
  if (!path || !IsWritableDirectory(env, DirectoryOf(*path))) return false;
  // Another program's write between this one's read and its rename would be lost, or this
  // one's: one read-modify-write at a time.
  const std::unique_ptr<HeldLock> lock = env.AcquireLock(*path + ".lock", kLockWaitMs);
  if (!lock) return false;
  return UpdateFile(env, *path, section, key, value);
}
