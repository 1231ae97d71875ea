#pragma once

#include <string>

// Shows the answer to --help or --version (UTF-8 text) where the user will see it: on standard
// output; on Windows, where a program of the window subsystem has no console of its own, in a
// message box, unless standard output was sent to a file or a pipe.
void ShowOptionAnswer(const std::string& text);
