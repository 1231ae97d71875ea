/*
 * Derives a run's file names by editing strings, and resolves the input paths through the file
 * layer.
 */
#include "WorkPath.h"

#include "Exception.h"

bool HasWorkPath(const std::string& path) { return path.size() >= 3; }

bool HasWorkPaths(const StaticsPaths& inputs) {
  return HasWorkPath(inputs.DataPath) && HasWorkPath(inputs.IndexPath);
}

std::string MakeWorkPath(const std::string& path) {
  // The size is unsigned: for a two-character path, size() - 3 would wrap and the write land
  // outside the string.
  if (!HasWorkPath(path)) throw PathTooShortError();
  std::string work = path;
  work[work.size() - 3] = 'o';
  work[work.size() - 2] = 'r';
  work[work.size() - 1] = 'g';
  return work;
}

std::string MakeSwapPath(const std::string& workPath) { return workPath + ".swap"; }

std::string MakeCopyPath(const std::string& workPath) { return workPath + ".tarnwick-copy"; }

StaticsPaths StoredPaths(const StaticsPaths& paths, Env& env) {
  // A link's target is what is restructured, where it lies; the link stays.
  const auto followed = [&env](const std::string& path) {
    // The link is followed first, so the spelling looked up is the target's; without a final path,
    // the given one is used.
    return env.StoredSpelling(env.FinalPath(path).value_or(path));
  };
  return {followed(paths.DataPath), followed(paths.IndexPath)};
}
