#pragma once

#include <string>

// The platform's own private-profile functions (GetPrivateProfileStringA and
// WritePrivateProfileStringA, Wine's under Wine), to hold ours against.
// Windows only.
std::string SystemProfileRead(const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferSize,
                              const std::string& fileName);
bool SystemProfileWrite(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& fileName);
