#include "HomeFolder.h"

std::string WithHomeFolder(const std::string& path, const std::optional<std::string>& home) {
  if (!home) return path;
  if (path == "~") return *home;
  if (!path.starts_with("~/")) return path;
  // One separator between the two, also for a home of "/" or one given with a final "/".
  std::string expanded = *home;
  if (!expanded.ends_with('/')) expanded += '/';
  expanded.append(path, 2);
  return expanded;
}
