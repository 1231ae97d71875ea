// Holds the file named by its first argument open, not shared, until it is
// killed, or, given a second argument, until a file of that name appears:
// the other program of the tests that show files held by someone else.
// Says 'y' on standard output once it holds the file, 'n' when it cannot.

#include "api_windows.h"

#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const HANDLE file = args != nullptr && (count == 2 || count == 3)
                          ? ::CreateFileW(args[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr)
                          : INVALID_HANDLE_VALUE;
  const char ok = file != INVALID_HANDLE_VALUE ? 'y' : 'n';
  DWORD put = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &ok, 1, &put, nullptr);
  if (ok != 'y') return 1;
  if (count == 2) ::Sleep(INFINITE);
  while (::GetFileAttributesW(args[2]) == INVALID_FILE_ATTRIBUTES) ::Sleep(1);
  ::CloseHandle(file);
  return 0;
}
