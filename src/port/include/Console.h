#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CompilerBuiltins.h"

// What a command-line program needs from its platform.

// The program's arguments as 8-bit strings, argv[0] included. On Windows they
// come from the wide command line, so that every name the system can hold
// arrives whole, whatever the code page (see WideText.h).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes standard output and error end their lines as the platform's text does:
// on Windows each "\n" reaches a file or a pipe as "\r\n" (a console takes
// either); elsewhere the bytes go out as they are. Never fails.
void UsePlatformLineEnds();

// The path that a command-line argument names. A shell has taken its own quotes
// off already, so quotes or blanks still around a path are what a paste into a
// quoted argument brought, or a second quoting (a batch file's "%1" around a
// quoted name): on Windows, where no name holds a quote, the path inside them
// (PathOfPastedText); on POSIX the argument itself, the name exactly as a script gave it.
std::string ArgumentPath(const std::string& argument);

// Makes a write to a closed pipe fail with an error, which the program then
// reports, instead of ending the program by a signal wherever it is. Never
// fails.
void ReportClosedPipesAsErrors();

// True when stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// The width in columns of the terminal stream writes to (the console's window on Windows), or 0
// when stream is no terminal or the system does not tell.
int TerminalColumns(std::FILE* stream);
// Writes the 8-bit text that format and the values give to stream, as std::fprintf would.
// To a console on Windows the text goes through the console's wide-character output, so that
// any name shows as typed whatever the console's code page; to files and pipes, and on other
// systems, the bytes go out as they are (UTF-8).
void ConsolePrintf(std::FILE* stream, const char* format, ...) TARNWICK_PRINTF_LIKE(2, 3);

// Writes text to stream as ConsolePrintf does; one implementation per platform.
void WriteConsoleText(std::FILE* stream, const std::string& text);

// The cause of a failed write to a standard stream, given the C runtime's errno, in the file
// layer's words, or "" when it tells nothing a user could act on.
std::string StreamWriteCause(int error);

// Tells the user text where they will see it when no window of the program's can: on standard
// error; on Windows, where a program started from Explorer has none, in a message box
// captioned "Tarnwick" instead. text is UTF-8.
void ReportWithoutWindow(const std::string& text);

// Shows the answer to --help or --version (UTF-8 text) of a program of the window subsystem:
// on standard output; on Windows, where such a program has no console of its own, in a message
// box captioned "Tarnwick", unless standard output was sent to a file or a pipe.
void AnswerWithoutWindow(const std::string& text);

// The window program's answer to --help: its usage, which differs by platform in the
// options it takes, where it keeps its settings, the command-line twin's name and where more
// is written.
const char* WindowProgramUsage();
