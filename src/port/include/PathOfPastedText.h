#pragma once

#include <string>

// The path that a field's text or an argument names, by the rules of the system the program
// runs on, when a paste brought quotes or blanks around it (Explorer's "Copy as path"): on
// Windows the path inside them, unless the text itself names a file; on POSIX only when the
// text names nothing and the path inside names a file. The text itself in every other case.
// Asks the file system whether a file exists; never fails.
std::string PathOfPastedText(const std::string& text);
