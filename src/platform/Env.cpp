/*
 * Splits a path at its last slash by its text alone, without asking the file system.
 */
#include "platform/Env.h"

namespace {

std::string::size_type LastSeparator(const std::string& path) { return path.find_last_of('/'); }

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const auto slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = LastSeparator(path);
  // A path that ends in a slash gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
