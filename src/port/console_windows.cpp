#include "api_windows.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "Console.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without the wide form the runtime's own (code-page) argv is all there is.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(NarrowFromWideString(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// A write to a pipe whose reader has gone fails with an error here already.
void ReportClosedPipesAsErrors() {}

// A console answers GetConsoleMode; _isatty would take the NUL device for one.
bool IsTerminal(std::FILE* stream) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// The visible window of the console, not its buffer, which is usually far wider.
int TerminalColumns(std::FILE* stream) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(h, &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
