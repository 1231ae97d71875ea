/*
 * Console services for POSIX systems, where arguments, line ends and output text need no
 * conversion, so several functions pass their input on or do nothing.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>

#include "Console.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UsePlatformLineEnds() {}

std::string ArgumentPath(const std::string& argument) { return argument; }

// Ignoring the signal lets a write to a pipe without a reader fail with EPIPE instead of ending
// the process; this holds for the whole process.
void ReportClosedPipesAsErrors() { std::signal(SIGPIPE, SIG_IGN); }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  // 0 stands for an unknown width, as when the stream is no terminal.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// The explicit length lets null bytes through, where fputs would stop at the first.
void WriteConsoleText(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void ReportWithoutWindow(const std::string& text) { std::fputs(text.c_str(), stderr); }

void AnswerWithoutWindow(const std::string& text) { std::fputs(text.c_str(), stdout); }

const char* WindowProgramUsage() {
  return "Usage: tarnwick\n"
         "       tarnwick --help | --version\n"
         "\n"
         "Opens the window that rewrites a statics pair into its normal form: the index\n"
         "file (Staidx0.mul) and the data file it points into (Statics0.mul). The two\n"
         "paths are remembered in tarnwick.ini in the directory the program was started\n"
         "in; the desktop entry starts it in ${XDG_CONFIG_HOME:-~/.config}/tarnwick.\n"
         "tarnwick-cli does the same work from a terminal. More in: man tarnwick\n";
}
