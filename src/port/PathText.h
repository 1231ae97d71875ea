#pragma once

#include <functional>
#include <string>

// The directory part of a path by each platform's rules: everything before the
// last separator, the root itself ("/", "C:\", "\\server\share\") for a name
// in a root, "C:" for a name relative to a drive's current directory ("C:x"),
// "." for a bare name. POSIX knows only "/"; Windows takes "\" and "/" alike.
std::string PosixDirectoryOf(const std::string& path);
std::string WindowsDirectoryOf(const std::string& path);

// The last component of a path: everything after its last separator (after
// the drive on Windows: "C:x.mul" gives "x.mul").
std::string PosixBaseNameOf(const std::string& path);
std::string WindowsBaseNameOf(const std::string& path);

// Whose rules a path text follows.
enum class PathRules { kPosix, kWindows };

// The rules of the system the program runs on, one definition per platform
// (env_*.cpp). The path text of Env.h and PathOfPastedText.h follows them.
PathRules NativePathRules();

// The path that a field's text or an argument names when a paste brought more than the path:
// blanks (spaces, tabs) around it, one pair of double quotes around it (Explorer's "Copy as
// path"), or both. The text itself when nothing is around it or when it names an existing file
// (fileExists). Otherwise, by Windows' rules, the path inside: no Windows name holds a quote,
// and the system drops the final blanks of a name anyway. By POSIX rules, where a name may hold
// both, the path inside only when it names an existing file and the text does not.
std::string PastedPathOf(const std::string& text, PathRules rules,
                         const std::function<bool(const std::string&)>& fileExists);
