/*
 * Finishes messages for display, cutting at a line break before judging the last character.
 */
#include "ErrorText.h"

std::string MessageForDisplay(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string FirstSentenceForDisplay(const std::string& message) {
  return MessageForDisplay(message.substr(0, message.find('\n')));
}
