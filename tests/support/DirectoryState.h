/*
 * Captures what a directory holds and the mode of a path for tests to compare, and switches the
 * process's working directory for a scope.
 */
#pragma once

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
    const std::string name = fs::relative(entry.path(), dir).string();
    // Keys are relative, so dir/a/b gives "a" and "a/b", and trees in different places can compare
    // equal.
    entries[name] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path().string());
  }
  return entries;
}

// The mask keeps the permission, set-id and sticky bits.
inline unsigned ModeOf(const std::string& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777;
}

// Makes dir the working directory for the object's life.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    std::error_code ec;
    // The error_code form keeps a failed change from throwing out of the destructor.
    std::filesystem::current_path(previous_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};
