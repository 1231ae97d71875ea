#include "PrivateProfile.h"

#include <memory>
#include <optional>
#include <utility>

#include "ProfileRead.h"
#include "ProfileText.h"
#include "ProfileWrite.h"
#include "ReplaceFile.h"

namespace {

// How long a write waits for another program's write to the same file, on the window's
// thread: such a write holds the lock for one read, one write and two syncs of a file of a
// few hundred bytes, milliseconds, and a second covers a slow flash drive. A lock that cannot
// be had for another cause fails at once.
constexpr unsigned kLockWaitMs = 1000;

// Judged by the mode bits, not by access(): root may write anything, but the
// read-only attribute these bits stand for holds for every user.
bool IsWritableDirectory(Env& env, const std::string& dir) {
  return env.FileMode(dir).has_value() && !env.FileExists(dir) && !env.IsReadOnly(dir);
}

bool HoldsLineEndOrNul(const std::string& name) {
  return name.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos;
}

// The bytes the settings of path are read from: those under the name SettingsNameOf gives,
// which a power cut inside a save may have made one beside path. Nothing when there are no
// settings yet; nothing with unreadable set when the file holding them cannot be read (also
// when it is a symbolic link, which ReadWholeFile does not follow: path is a final path, and
// the names beside it are the save's own).
// Looks: how many times to look. A read that takes no lock may meet another program's save,
// which moves the settings between the look and the read (or while the look goes from name to
// name, so that it meets none): it looks again then, since a save always keeps them under one
// of the names. Under the lock nothing of ours moves them: one look.
std::optional<std::string> CurrentBytes(Env& env, const std::string& path, bool& unreadable,
                                        int looks) {
  unreadable = false;
  for (int look = 1;; ++look) {
    const std::optional<std::string> source = SettingsNameOf(env, path);
    if (!source) {
      if (look < looks) continue;
      return std::nullopt;
    }
    // A failed read may be the move, not the file: tried again from the look.
    std::optional<std::string> bytes = env.ReadWholeFile(*source);
    if (bytes || look == looks) {
      unreadable = !bytes;
      return bytes;
    }
  }
}

// The read-modify-write of path (which may not exist yet), made while this process alone
// may write it.
bool UpdateFile(Env& env, const std::string& path, const std::string& section,
                const std::string& key, const std::string& value) {
  const bool exists = env.KindOf(path) != Env::EntryKind::kNone;
  // The read-only attribute, for every user.
  if (exists && env.IsReadOnly(path)) return false;
  bool unreadable = false;
  std::optional<std::string> bytes = CurrentBytes(env, path, unreadable, /*looks=*/1);
  // Never replace what could not be read: its other keys would be lost.
  if (unreadable) return false;
  // Only a UTF-16 file needs its bytes once more, for the check below.
  const std::string original = bytes && ProfileText::IsUtf16(*bytes) ? *bytes : "";
  const ProfileText old = ProfileText::FromFile(std::move(bytes).value_or(std::string()));
  // A UTF-16 file whose units do not all come back from 8 bits (a stray surrogate, an odd
  // last byte) would lose them in the rewrite: such a file is left alone.
  if (old.Encoding == ProfileText::Form::kUtf16 && old.ToFile(old.Text) != original) return false;
  std::string updated = SetProfileValue(old.Text, section, key, value);
  if (exists && updated == old.Text) return true;
  return ReplaceFileContent(env, path, old.ToFile(std::move(updated)));
}

}  // namespace

std::string ReadProfileValue(Env& env, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t bufferSize,
                             const std::string& fileName) {
  std::optional<std::string> value;
  // Read where the save writes: a link another user may have put there names no settings.
  const std::optional<std::string> path = env.FinalPath(fileName);
  bool unreadable = false;
  std::optional<std::string> bytes;
  if (path) bytes = CurrentBytes(env, *path, unreadable, /*looks=*/4);
  if (bytes) value = FindProfileValue(ProfileText::FromFile(std::move(*bytes)).Text, section, key);
  std::string result = value.value_or(defaultValue);
  const size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
  if (result.size() > room) result.resize(room);
  return result;
}

bool WriteProfileValue(Env& env, const std::string& section, const std::string& key,
                       const std::string& value, const std::string& fileName) {
  // A name with a line break would write a line that reads as something else.
  if (HoldsLineEndOrNul(section) || HoldsLineEndOrNul(key)) return false;
  // A symbolic link stays a link: the file it names is the one rewritten, beside itself. One
  // that another user may have put there (see Env::FinalPath) is never written through.
  const std::optional<std::string> path = env.FinalPath(fileName);
  if (!path || !IsWritableDirectory(env, DirectoryOf(*path))) return false;
  // Another program's write between this one's read and its rename would be lost, or this
  // one's: one read-modify-write at a time.
  const LockOutcome lock = env.AcquireLock(*path + ".lock", kLockWaitMs);
  if (!lock.Lock) return false;
  return UpdateFile(env, *path, section, key, value);
}
