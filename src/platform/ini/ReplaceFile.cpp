#include "platform/ini/ReplaceFile.h"

#include <optional>

#include "platform/Exception.h"

bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  const std::optional<unsigned> oldMode = env.FileMode(path);
  // A leftover of a write that died midway would keep its own mode.
  env.DeleteFile(temp);
  try {
    std::unique_ptr<OutputFile> out = env.CreateOutput(temp, oldMode.value_or(0666));
    out->Append(content.data(), content.size());
    out->Sync();
    out->Close();
    // CreateOutput's mode passes through the umask; the old mode must not.
    if (oldMode && !env.SetFileMode(temp, *oldMode)) throw Exception("Cannot set mode of " + temp);
    if (!env.RenameFile(temp, path)) throw Exception("Cannot rename " + temp);
  } catch (const Exception&) {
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
