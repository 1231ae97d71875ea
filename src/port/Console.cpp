/*
 * Formats console text in full before passing it on in one call, and turns the errno of a failed
 * stream write into a cause for the user.
 */
#include "Console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Exception.h"

void ConsolePrintf(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy of its own.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    std::string text(static_cast<size_t>(size), '\0');
    // The one byte beyond size() is the string's own terminator, where vsnprintf puts its null.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    WriteConsoleText(stream, text);
  }
  va_end(again);
}

std::string StreamWriteCause(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kCauseNoSpace;
    case EIO:
      return kCauseIo;
    default:
      return "";
  }
}
