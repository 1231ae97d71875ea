#include "PairSwap.h"

#include "Exception.h"
#include "StaticsErrors.h"
#include "WorkPath.h"

bool SwapFiles(const std::string& a, const std::string& b, const std::string& swap, Env& env) {
  switch (env.ExchangeFiles(a, b)) {
    case Env::Exchange::kDone:
      return true;
    case Env::Exchange::kFailed:
      return false;
    case Env::Exchange::kUnsupported:
      break;
  }
  if (!env.RenameNoReplace(b, swap)) return false;
  if (!env.RenameNoReplace(a, b)) {
    env.RenameNoReplace(swap, b);
    return false;
  }
  if (!env.RenameNoReplace(swap, a)) {
    if (env.RenameNoReplace(b, a)) env.RenameNoReplace(swap, b);
    return false;
  }
  return true;
}

namespace {

bool SwapIn(const std::string& input, const std::string& work, Env& env) {
  return SwapFiles(work, input, MakeSwapPath(work), env);
}

// Both inputs kept; where a swap in three renames found its swap name taken,
// the message says so, since only the user can tell what that file is.
ReplaceError KeptBoth(const StaticsPaths& inputs, const StaticsPaths& work, Env& env) {
  std::string message = ReplaceError::KeptBoth(inputs, work).Message();
  for (const std::string* path : {&work.DataPath, &work.IndexPath}) {
    const std::string swap = MakeSwapPath(*path);
    if (env.FileExists(swap) || env.IdentityOf(swap)) {
      message += ".\n" + swap + " is in the way: move it elsewhere and Fix again";
    }
  }
  return ReplaceError(message);
}

}  // namespace

void SwapPairIn(const StaticsPaths& inputs, const StaticsPaths& work, Env& env) {
  if (!SwapIn(inputs.DataPath, work.DataPath, env)) throw KeptBoth(inputs, work, env);
  if (!SwapIn(inputs.IndexPath, work.IndexPath, env)) {
    if (SwapIn(inputs.DataPath, work.DataPath, env)) throw KeptBoth(inputs, work, env);
    throw ReplaceError::HalfReplaced("", inputs, work);
  }
  try {
    SyncPairDirectories(inputs, env);
  } catch (const EDirectoryWriteError& e) {
    // Not durable, so not done: put the old pair back. Whichever of these
    // names survive a crash, the next run recognises the pair.
    if (!SwapIn(inputs.IndexPath, work.IndexPath, env)) {
      throw ReplaceError(e.Message() + ".\n" + inputs.DataPath + " and " + inputs.IndexPath +
                         " hold the restructured pair, but the change may not survive a crash;"
                         " the old pair is under " +
                         work.DataPath + " and " + work.IndexPath);
    }
    if (!SwapIn(inputs.DataPath, work.DataPath, env)) {
      throw ReplaceError::HalfReplaced(e.Message(), inputs, work);
    }
    throw ReplaceError(e.Message() + ".\n" + ReplaceError::KeptBoth(inputs, work).Message());
  }
}

void SyncPairDirectories(const StaticsPaths& paths, Env& env) {
  env.SyncDirectoryOf(paths.DataPath);
  if (DirectoryOf(paths.IndexPath) != DirectoryOf(paths.DataPath)) {
    env.SyncDirectoryOf(paths.IndexPath);
  }
}

std::vector<std::string> RemoveHeldFiles(const std::vector<std::string>& paths, Env& env,
                                         const std::function<void()>& close) {
  std::vector<std::string> left;
  for (const std::string& path : paths) {
    if (!env.DeleteFile(path)) left.push_back(path);
  }
  close();
  std::erase_if(left, [&env](const std::string& path) { return env.DeleteFile(path); });
  return left;
}
