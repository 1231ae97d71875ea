/*
 * Implements the console calls with plain POSIX and stdio means; arguments and text pass through
 * as bytes, without conversion.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>

#include "Console.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryStandardStreams() {}

// A write to a pipe without a reader now fails with EPIPE instead of ending the process.
void ReportClosedPipesAsErrors() { std::signal(SIGPIPE, SIG_IGN); }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  // The call fails on a stream that is no terminal; 0 then means no known width.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void WriteConsoleText(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void ReportWithoutWindow(const std::string& text) { std::fputs(text.c_str(), stderr); }
