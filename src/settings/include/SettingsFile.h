#pragma once

#include <string>

// The settings file in the working directory, as the platform writes the name:
// ./tarnwick.ini, or .\tarnwick.ini on Windows.
std::string DefaultSettingsFileName();

// The two remembered paths, in section "Custom" of the settings file in the
// working directory. Every read and every write goes to the file at that
// moment: nothing is cached, so nothing ever needs flushing. Creating the
// object touches no file.
class SettingsFile {
 public:
  explicit SettingsFile(std::string fileName = DefaultSettingsFileName());

  // The key's value, or "" when the file, the section or the key is missing.
  std::string LoadPath(const std::string& key) const;

  // Writes value under key. Throws Exception("Unable to write to " + file name)
  // when it cannot be written; the file then stays as it was.
  void SavePath(const std::string& key, const std::string& value);

 private:
  std::string fileName_;
};
