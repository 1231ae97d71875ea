#include "api_windows.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdarg>
#include <optional>

#include "WideText.h"

#include "Console.h"
#include "PathOfPastedText.h"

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

void UsePlatformLineEnds() {
  ::_setmode(::_fileno(stdout), _O_TEXT);
  ::_setmode(::_fileno(stderr), _O_TEXT);
}

std::string ArgumentPath(const std::string& argument) { return PathOfPastedText(argument); }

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

// A console takes UTF-16 through WriteConsoleW; the bytes of text written with WriteFile would
// be read in the console's code page, whatever the program's is.
void WriteConsoleText(std::FILE* stream, const std::string& text) {
  if (IsTerminal(stream)) {
    if (const std::optional<std::u16string> wide = WideFromNarrow(text)) {
      std::fflush(stream);
      const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
      const auto* units = reinterpret_cast<const wchar_t*>(wide->data());
      size_t left = wide->size();
      while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left < 16384 ? static_cast<DWORD>(left) : 16384;
        if (::WriteConsoleW(console, units, chunk, &written, nullptr) == 0 || written == 0) break;
        units += written;
        left -= written;
      }
      if (left == 0) return;
      // A console that refused the rest: what is left goes out as bytes.
      std::fputs(
          NarrowFromWide(std::u16string(reinterpret_cast<const char16_t*>(units), left)).c_str(),
          stream);
      return;
    }
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

void ReportWithoutWindow(const std::string& text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::optional<std::u16string> wide = WideFromNarrow(text);
  if ((error != nullptr && error != INVALID_HANDLE_VALUE) || !wide) {
    std::fputs(text.c_str(), stderr);
    return;
  }
  ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide->c_str()), L"Tarnwick",
                MB_OK | MB_ICONERROR);
}

void AnswerWithoutWindow(const std::string& text) {
  // Written to a console, the text would land in the prompt that cmd has shown meanwhile, as
  // it does not wait for a program of the window subsystem.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool redirected = out != nullptr && out != INVALID_HANDLE_VALUE &&
                          ::GetFileType(out) != FILE_TYPE_UNKNOWN &&
                          ::GetConsoleMode(out, &mode) == 0;
  const std::optional<std::u16string> wide = WideFromNarrow(text);
  if (redirected || !wide) {
    std::fputs(text.c_str(), stdout);
    return;
  }
  ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide->c_str()), L"Tarnwick",
                MB_OK | MB_ICONINFORMATION);
}

const char* WindowProgramUsage() {
  return "Usage: tarnwick\n"
         "       tarnwick --help | --version | /?\n"
         "\n"
         "Opens the window that rewrites a statics pair into its normal form: the index\n"
         "file (Staidx0.mul) and the data file it points into (Statics0.mul). The two\n"
         "paths are remembered in tarnwick.ini in the folder the program was started\n"
         "in, which is its own folder when it is started from Explorer.\n"
         "tarnwick-cli.exe does the same work from a command prompt. More in: README.txt\n";
}
