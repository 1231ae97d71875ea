/*
 * Gives tests a directory tree as a comparable map, a path's permission bits, and a scoped change
 * of working directory.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

// Every entry under dir, by relative path: a file's bytes, or "<dir>".
inline std::map<std::string, std::string> SnapshotOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Relative names let a test compare with literal keys: "/tmp/x/a.ini" under "/tmp/x" becomes
    // "a.ini".
    const std::string name = fs::relative(entry.path(), dir).string();
    entries[name] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path().string());
  }
  return entries;
}

inline unsigned ModeOf(const std::string& path) {
  // Follows symbolic links; the mask keeps setuid, setgid and sticky beside the rwx bits.
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777;
}

// Makes dir the working directory for the object's life.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    char buffer[4096];
    // Must run before Enter, or the destructor would return to dir itself.
    if (::getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
    Enter(dir);
  }
  ~WorkingDirectory() { Enter(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  static void Enter(const std::string& dir) {
    // A nonfatal failure: the test goes on in the directory it was in.
    if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
  }

 private:
  std::string previous_;
};
