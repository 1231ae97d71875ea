#include "ReplaceFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>

#include "Exception.h"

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

bool SyncedIntoDirectory(Env& env, const std::string& path) {
  try {
    env.SyncDirectoryOf(path);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A name no other write uses: random bits from the system, mixed with the time and a count
// so that a source without entropy still gives each write of this process its own.
std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<uint64_t> count{0};
  uint64_t bits =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  bits ^= ++count * 0x9E3779B97F4A7C15ull;
  try {
    std::random_device device;
    bits ^= (uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(bits));
  return path + suffix;
}

// path holds the old content: the new one, whole and under a name the load knows, must be
// durable before the rename may take path's entry away.
bool ReplaceExisting(Env& env, const std::string& path, unsigned mode, const std::string& content) {
  const std::string pending = PendingNameOf(path);
  // CreateOutput's mode passes through the umask; the old mode must not.
  if (!WriteSynced(env, pending, content, mode) || !env.SetFileMode(pending, mode) ||
      !SyncedIntoDirectory(env, pending) || !env.RenameFile(pending, path)) {
    env.DeleteFile(pending);
    return false;
  }
  // The new content is in place now; a directory that cannot be synced makes
  // the rename less durable but does not undo it, so the write has succeeded.
  SyncedIntoDirectory(env, path);
  return true;
}

// Nothing under path; a pending file may hold the only copy of the settings, so it is left
// alone until path's new name is durable.
bool CreateMissing(Env& env, const std::string& path, const std::string& content) {
  const std::string temp = TemporaryNameFor(path);
  if (!WriteSynced(env, temp, content, 0666) || !env.RenameNoReplace(temp, path)) {
    env.DeleteFile(temp);
    return false;
  }
  const std::string pending = PendingNameOf(path);
  if (SyncedIntoDirectory(env, path) && env.KindOf(pending) != Env::EntryKind::kNone &&
      env.DeleteFile(pending)) {
    SyncedIntoDirectory(env, pending);
  }
  return true;
}

}  // namespace

std::string PendingNameOf(const std::string& path) { return path + ".saving~"; }

bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content) {
  if (const std::optional<unsigned> oldMode = env.FileMode(path)) {
    return ReplaceExisting(env, path, *oldMode, content);
  }
  return CreateMissing(env, path, content);
}
