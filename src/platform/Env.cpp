#include "platform/Env.h"

#include "platform/PathText.h"

std::string DirectoryOf(const std::string& path) {
#ifdef _WIN32
  return WindowsDirectoryOf(path);
#else
  return PosixDirectoryOf(path);
#endif
}
