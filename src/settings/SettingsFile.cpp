/*
 * Loads and saves single values in one fixed section of the settings file, building a new IniFile
 * for each call so that only the file name is kept between calls.
 */
#include "SettingsFile.h"

#include <utility>

#include "Env.h"
#include "IniFile.h"

namespace {

constexpr const char* kSection = "Custom";

}  // namespace

std::string DefaultSettingsFileName() { return InWorkingDirectory("tarnwick.ini"); }

SettingsFile::SettingsFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string SettingsFile::LoadPath(const std::string& key) const {
  return IniFile(fileName_).ReadString(kSection, key, "");
}

void SettingsFile::SavePath(const std::string& key, const std::string& value) {
  IniFile(fileName_).WriteString(kSection, key, value);
}
