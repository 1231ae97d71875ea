#pragma once

#include <string>

// The text the error display shows for a message: a final "." is added when the
// last character's code, taken unsigned, lies above "." (letters, digits, "/",
// every byte of 0x80 and above). A text ending in "." or below is kept as it is.
std::string MessageForDisplay(const std::string& message);

// The first sentence of a message as the display shows it: the text before its first line
// break (where a cause or a second part begins), with the final-period rule applied.
std::string FirstSentenceForDisplay(const std::string& message);
