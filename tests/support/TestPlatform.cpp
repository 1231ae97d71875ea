/*
 * Starts a program with its output sent to files, and splits a command string into the argument
 * list such a start needs, without involving a shell.
 */
#include "support/TestPlatform.h"

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& out, const std::string& err) {
  ChildProcess child(program, args, dir, {ChildProcess::kNullDevice, out, err});
  return ChildProcess::ExitCodeOf(child.Wait());
}

std::vector<std::string> ShellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char c : text) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      // An opening quote starts a word even if nothing follows inside it, so "a 'b c' ''" yields
      // three words: a, b c and an empty one.
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}
