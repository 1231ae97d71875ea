/*
 * Sends a start failure to standard error when the process has a usable handle for it, and to a
 * message box otherwise.
 */
#include "api_windows.h"

#include <cstdio>
#include <optional>
#include <string>

#include "StartFailure.h"
#include "WideText.h"

void ReportStartFailure(const std::string& text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::optional<std::u16string> wide = WideFromNarrow(text);
  // Text that does not convert to UTF-16 goes to fputs too, since the box needs the wide form.
  if ((error != nullptr && error != INVALID_HANDLE_VALUE) || !wide) {
    std::fputs(text.c_str(), stderr);
    return;
  }
  ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide->c_str()), L"Tarnwick",
                MB_OK | MB_ICONERROR);
}
