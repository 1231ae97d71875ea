/*
 * Writes the text to standard error as given, adding no newline.
 */
#include "StartFailure.h"

#include <cstdio>

void ReportStartFailure(const std::string& text) { std::fputs(text.c_str(), stderr); }
