#include "NameClash.h"

#include <vector>

#include "CaseFolding.h"

#include "WorkPath.h"

namespace {

bool SameDirectory(const std::string& a, const std::string& b, Env& env) {
  const std::string dirA = DirectoryOf(a), dirB = DirectoryOf(b);
  if (EqualFoldingCase(dirA, dirB)) return true;
  // Other spellings of one directory ("dir//", a link to it, "DIR" where
  // case folds): a file system that folds case may give each spelling a
  // number of its own, so the resolved texts are compared too.
  if (EqualFoldingCase(env.ResolvedDirectoryOf(a), env.ResolvedDirectoryOf(b))) return true;
  const auto idA = env.IdentityOf(dirA), idB = env.IdentityOf(dirB);
  return idA && idB && idA->SameFile(*idB);
}

}  // namespace

bool NamesOneFile(const std::string& a, const std::string& b, Env& env) {
  if (a == b) return true;
  if (EqualFoldingCase(BaseNameOf(a), BaseNameOf(b)) && SameDirectory(a, b, env)) {
    return true;
  }
  const auto idA = env.IdentityOf(a), idB = env.IdentityOf(b);
  return idA && idB && idA->SameFile(*idB);
}

std::optional<std::string> WorkNameClash(const StaticsPaths& inputs, const StaticsPaths& work,
                                         Env& env) {
  const std::string swapData = MakeSwapPath(work.DataPath);
  const std::string swapIndex = MakeSwapPath(work.IndexPath);
  // Each name a run writes, with the names written or read before it.
  const std::vector<std::string> order = {inputs.DataPath, inputs.IndexPath, work.DataPath,
                                          work.IndexPath,  swapData,         swapIndex};
  for (size_t at = 2; at < order.size(); ++at) {
    for (size_t before = 0; before < at; ++before) {
      if (NamesOneFile(order[at], order[before], env)) {
        return order[at];
      }
    }
  }
  return std::nullopt;
}
