#pragma once

#include <string>

#include "Env.h"

// An INI file by name: holds only the name, exactly as given, and reaches the
// file through the private-profile functions at every call.
class IniFile {
 public:
  explicit IniFile(std::string fileName, Env& env = Env::Default());

  const std::string& FileName() const { return fileName_; }

  // The value of ident in section, at most 2,047 characters; defaultValue
  // when the file, the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;

  // Writes value under ident in section; a value is stored up to its first
  // NUL, CR or LF, so that it stays on its line (see WriteProfileValue).
  // Throws Exception("Unable to write to " + FileName()) when it cannot be
  // written; the file then stays as it was.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);

 private:
  std::string fileName_;
  Env& env_;
};
