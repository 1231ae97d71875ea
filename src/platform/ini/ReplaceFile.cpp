#include "platform/ini/ReplaceFile.h"

#include <optional>

#include "platform/Exception.h"

namespace {

// Writes content to path, created anew, and syncs it. False on any failure.
bool WriteSynced(Env& env, const std::string& path, const std::string& content, unsigned mode) {
  try {
    std::unique_ptr<OutputFile> out = env.CreateOutput(path, mode);
    out->Append(content.data(), content.size());
    out->Sync();
    out->Close();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  const std::optional<unsigned> oldMode = env.FileMode(path);
  // A leftover of a write that died midway would keep its own mode.
  env.DeleteFile(temp);
  // CreateOutput's mode passes through the umask; the old mode must not.
  if (!WriteSynced(env, temp, content, oldMode.value_or(0666)) ||
      (oldMode && !env.SetFileMode(temp, *oldMode)) || !env.RenameFile(temp, path)) {
    env.DeleteFile(temp);
    return false;
  }
  // The new content is in place now; a directory that cannot be synced makes
  // the rename less durable but does not undo it, so the write has succeeded.
  try {
    env.SyncDirectoryOf(path);
  } catch (const Exception&) {
  }
  return true;
}
