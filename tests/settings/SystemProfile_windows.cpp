/*
 * Hands each call straight to the platform's ANSI private-profile functions and turns their C
 * results into a string or a bool.
 */
#include "api_windows.h"

#include <vector>

#include "SystemProfile.h"

std::string SystemProfileRead(const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferSize,
                              const std::string& fileName) {
  std::vector<char> buffer(bufferSize + 1, '\0');
  const DWORD n =
      ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                 static_cast<DWORD>(bufferSize), fileName.c_str());
  // The count leaves out the terminator, and a value too long for the buffer comes back cut to
  // bufferSize - 1 characters.
  return std::string(buffer.data(), n);
}

bool SystemProfileWrite(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& fileName) {
  return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                      fileName.c_str()) != 0;
}
