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

// Makes standard output and error write bytes as they are given: on Windows
// no "\n" becomes "\r\n". Never fails.
void UseBinaryStandardStreams();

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
