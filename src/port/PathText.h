#pragma once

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
