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

}  // namespace

bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content) {
  const std::string temp = TemporaryNameFor(path);
  const std::optional<unsigned> oldMode = env.FileMode(path);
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
