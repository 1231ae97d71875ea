#pragma once

#include <cstdint>
#include <string>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes; modes are restored first so that read-only entries go too.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers for fixtures; they fail the test (ADD_FAILURE) on error.
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// Writes bytes into an existing file at offset, past its end too (a hole).
void WriteBytesAt(const std::string& path, uint64_t offset, const std::string& bytes);
bool PathExists(const std::string& path);
