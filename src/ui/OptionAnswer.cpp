/*
 * Writes the text to standard output; fputs adds no newline.
 */
#include "OptionAnswer.h"

#include <cstdio>

void ShowOptionAnswer(const std::string& text) { std::fputs(text.c_str(), stdout); }
