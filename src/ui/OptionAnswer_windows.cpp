#include "api_windows.h"

#include <cstdio>
#include <optional>
#include <string>

#include "OptionAnswer.h"
#include "WideText.h"

void ShowOptionAnswer(const std::string& text) {
  // Written to a console, the text would land in the prompt that cmd has shown meanwhile, as
  // it does not wait for a program of the window subsystem.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool redirected = out != nullptr && out != INVALID_HANDLE_VALUE &&
                          ::GetFileType(out) != FILE_TYPE_UNKNOWN &&
                          ::GetConsoleMode(out, &mode) == 0;
  const std::optional<std::u16string> wide = WideFromNarrow(text);
  if (redirected || !wide) {
    std::fputs(text.c_str(), stdout);
    return;
  }
  ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide->c_str()), L"Tarnwick",
                MB_OK | MB_ICONINFORMATION);
}
