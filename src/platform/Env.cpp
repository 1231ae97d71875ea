#include "platform/Env.h"

#include "platform/PathText.h"

std::string DirectoryOf(const std::string& path) {
#ifdef _WIN32
  return WindowsDirectoryOf(path);
#else
  return PosixDirectoryOf(path);
#endif
}

std::string BaseNameOf(const std::string& path) {
#ifdef _WIN32
  return WindowsBaseNameOf(path);
#else
  return PosixBaseNameOf(path);
#endif
}
