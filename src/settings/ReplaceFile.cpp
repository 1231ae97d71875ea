#include "ReplaceFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include "Exception.h"

// The states a save goes through, M being path, P its pending name, A its aside name, T a
// temporary name of the save's own; O the old content, N the new. No rename takes a name
// that is in use, and each rename is synced into the directory before the next step. A cut
// inside a rename may keep the file under its old name, its new one, both, or (exFAT, which
// writes the two apart) neither; the steps are ordered so that each of these leaves a whole
// copy under a name the load reads:
//
// Over an existing M (which the load reads while it is there):
//   1. N to P, synced, M's mode, P's name synced.  Cut: M=O.
//   2. A leftover A removed; M renamed to A, synced.  Cut: O under M, A, both or neither;
//      P=N whole beside it in each, since it was durable before M could lose its name.
//   3. P renamed to M, synced.  Cut: A=O beside N under M, P, both or neither.
//   4. A removed, once M=N is durable.  Cut: M=N, A=O maybe.
// With nothing under M (a first save, or after a cut in 2 or 3), the names there left alone:
//   1. N to T, synced, T renamed to M, synced.  Cut: as before, or M=N.
//   2. P and A removed, once M=N is durable.  Cut: M=N, P and A maybe.
//
// So M, where anything is under it, holds O or N whole; without M, P is whole wherever it is
// and newer than A; without both, A holds O whole. The load reads the first of M, P, A that
// is there (SettingsNameOf), and the next save builds on that, removing the others only once
// its own M is durable. A save that fails before N has M's name moves O back to M.

namespace {

// Writes content to path, created anew, and syncs it. False on any failure, with nothing
// left under path that this call made (and whatever was there before left alone when the
// create itself fails: it may be another user's).
bool WriteSynced(Env& env, const std::string& path, const std::string& content, unsigned mode) {
  std::unique_ptr<OutputFile> out;
  try {
    out = env.CreateOutput(path, mode);
  } catch (const Exception&) {
    return false;
  }
  try {
    out->Append(content.data(), content.size());
    out->Sync();
    out->Close();
    return true;
  } catch (const Exception&) {
    out.reset();
    env.DeleteFile(path);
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

bool Present(Env& env, const std::string& path) {
  return env.KindOf(path) != Env::EntryKind::kNone;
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

bool ReplaceExisting(Env& env, const std::string& path, unsigned mode, const std::string& content) {
  const std::string pending = PendingNameOf(path);
  const std::string aside = AsideNameOf(path);
  // CreateOutput's mode passes through the umask; the old mode must not.
  if (!WriteSynced(env, pending, content, mode)) return false;
  if (!env.SetFileMode(pending, mode) || !SyncedIntoDirectory(env, pending) ||
      (Present(env, aside) && !env.DeleteFile(aside)) || !env.RenameNoReplace(path, aside)) {
    env.DeleteFile(pending);
    return false;
  }
  if (!SyncedIntoDirectory(env, aside) || !env.RenameNoReplace(pending, path)) {
    // Back as it was, durably before the pending file goes; where that fails, every file
    // stays for the next load to find.
    if (env.RenameNoReplace(aside, path) && SyncedIntoDirectory(env, path)) {
      env.DeleteFile(pending);
    }
    return false;
  }
  // The new content has path's name now. Only once that is durable may the old one go: a
  // cut could otherwise keep the removal and not the rename. A directory that cannot be
  // synced makes the rename less durable but does not undo it, so the write has succeeded.
  if (SyncedIntoDirectory(env, path)) env.DeleteFile(aside);
  return true;
}

bool CreateMissing(Env& env, const std::string& path, const std::string& content) {
  const std::string temp = TemporaryNameFor(path);
  if (!WriteSynced(env, temp, content, 0666)) return false;
  if (!env.RenameNoReplace(temp, path)) {
    env.DeleteFile(temp);
    return false;
  }
  if (SyncedIntoDirectory(env, path)) {
    for (const std::string& left : {PendingNameOf(path), AsideNameOf(path)}) {
      if (Present(env, left)) env.DeleteFile(left);
    }
  }
  return true;
}

}  // namespace

std::string PendingNameOf(const std::string& path) { return path + ".saving~"; }

std::string AsideNameOf(const std::string& path) { return path + ".old~"; }

std::optional<std::string> SettingsNameOf(Env& env, const std::string& path) {
  for (const std::string& name : {path, PendingNameOf(path), AsideNameOf(path)}) {
    if (Present(env, name)) return name;
  }
  return std::nullopt;
}

bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content) {
  if (env.KindOf(path) == Env::EntryKind::kRegular) {
    if (const std::optional<unsigned> oldMode = env.FileMode(path)) {
      return ReplaceExisting(env, path, *oldMode, content);
    }
    return false;
  }
  if (Present(env, path)) return false;
  return CreateMissing(env, path, content);
}
