/*
 * Forms the work, swap and copy names by editing text alone; StoredPaths instead asks env for each
 * path's spelling.
 */
#include "WorkPath.h"

#include "Exception.h"

std::string MakeWorkPath(const std::string& path) {
  // Keeps the unsigned size() - 3 below from wrapping around; a path of exactly three characters
  // passes and becomes "org".
  if (path.size() < 3) throw PathTooShortError();
  std::string work = path;
  work[work.size() - 3] = 'o';
  work[work.size() - 2] = 'r';
  work[work.size() - 1] = 'g';
  return work;
}

std::string MakeSwapPath(const std::string& workPath) { return workPath + ".swap"; }

std::string MakeCopyPath(const std::string& workPath) { return workPath + ".tarnwick-copy"; }

StaticsPaths StoredPaths(const StaticsPaths& paths, Env& env) {
  return {env.StoredSpelling(paths.DataPath), env.StoredSpelling(paths.IndexPath)};
}
