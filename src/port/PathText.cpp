/*
 * Splits path texts into directory and last component and takes the wrapping off pasted paths,
 * working on the characters alone except where a paste needs an existence test. The Windows
 * splitters measure the root first and look for separators only behind it, so a root is never cut
 * apart. The functions without a platform in their name pick the rules through NativePathRules and
 * hand over to the explicit variants.
 */
#include "PathText.h"

#include "Env.h"
#include "PathOfPastedText.h"

namespace {

bool IsWindowsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the root a Windows path starts with: "C:" or "C:\", "\",
// "\\server\share\", "\\?\" or "\\.\" and what follows them; 0 for a relative path.
size_t WindowsRootLength(const std::string& path) {
  const size_t n = path.size();
  size_t at = 0;
  if (n >= 2 && IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1])) {
    if (n >= 4 && (path[2] == '?' || path[2] == '.') && IsWindowsSeparator(path[3])) {
      at = 4;
    } else {
      // A network path: the server's name, then the share's, each with its separator.
      at = 2;
      // "\\srv\share\f" gives 12, both separators counted; "\\srv\share" ends early and gives its
      // whole length, 11.
      for (int part = 0; part < 2; ++part) {
        while (at < n && !IsWindowsSeparator(path[at])) ++at;
        if (at < n) ++at;
      }
      return at;
    }
  }
  // Also reached behind a "\\?\" prefix with at at 4, so "\\?\C:\x" has a root of 7, while "C:x"
  // has one of 2.
  if (at + 1 < n && IsDriveLetter(path[at]) && path[at + 1] == ':') {
    at += 2;
    if (at < n && IsWindowsSeparator(path[at])) ++at;
    return at;
  }
  if (at == 0 && n >= 1 && IsWindowsSeparator(path[0])) return 1;
  return at;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// text without the blanks around it and then without one pair of quotes around it.
std::string Unwrapped(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // The closing quote must be the first one after the opening quote: "a" "b" keeps its outer
  // quotes, since they are not one pair.
  if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"' &&
      text.find('"', begin + 1) == end - 1) {
    ++begin;
    --end;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string PosixDirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WindowsDirectoryOf(const std::string& path) {
  const size_t root = WindowsRootLength(path);
  size_t last = std::string::npos;
  for (size_t i = root; i < path.size(); ++i) {
    if (IsWindowsSeparator(path[i])) last = i;
  }
  // "C:\a\b" is cut at index 4 to "C:\a"; "C:\a" has no separator behind its root of 3, so the
  // whole "C:\" is returned.
  if (last != std::string::npos) return path.substr(0, last);
  return root > 0 ? path.substr(0, root) : ".";
}

std::string PosixBaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Starting at the root's end makes a bare root, like a path ending in a separator, give an empty
// name.
std::string WindowsBaseNameOf(const std::string& path) {
  size_t start = WindowsRootLength(path);
  for (size_t i = start; i < path.size(); ++i) {
    if (IsWindowsSeparator(path[i])) start = i + 1;
  }
  return path.substr(start);
}

std::string PastedPathOf(const std::string& text, PathRules rules,
                         const std::function<bool(const std::string&)>& fileExists) {
  std::string inside = Unwrapped(text);
  // The comparison comes first, so an unwrapped text costs no file lookup.
  if (inside == text || fileExists(text)) return text;
  if (rules == PathRules::kWindows || fileExists(inside)) return inside;
  return text;
}

std::string DirectoryOf(const std::string& path) {
  return NativePathRules() == PathRules::kWindows ? WindowsDirectoryOf(path)
                                                  : PosixDirectoryOf(path);
}

std::string BaseNameOf(const std::string& path) {
  return NativePathRules() == PathRules::kWindows ? WindowsBaseNameOf(path) : PosixBaseNameOf(path);
}

std::string PathOfPastedText(const std::string& text) {
  return PastedPathOf(text, NativePathRules(),
                      [](const std::string& path) { return Env::Default().FileExists(path); });
}

std::string InWorkingDirectory(const std::string& name) {
  return (NativePathRules() == PathRules::kWindows ? ".\\" : "./") + name;
}
