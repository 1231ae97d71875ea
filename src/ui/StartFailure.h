#pragma once

#include <string>

// Tells the user why the program could not start, where they will see it: on standard error;
// on Windows, where a program started from Explorer has none, in a message box instead.
// text is UTF-8.
void ReportStartFailure(const std::string& text);
