#pragma once

// The Windows API for the *_windows.cpp files (and Windows-only tests) only:
// no other file may see <windows.h>, whose macros (DeleteFile, min, max)
// would rename the program's own names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The macros that would rename the program's own names where a file needs
// both; the calls here name the W functions explicitly.
#undef DeleteFile

#include <optional>
#include <string>

#include "WideText.h"

// path made absolute by the system (GetFullPathNameW), or nothing when it cannot be.
inline std::optional<std::wstring> FullPathW(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return std::nullopt;
  full.resize(n);
  return full;
}

// A path too long for the plain form (MAX_PATH, less room for a file name in
// a directory) as the system's extended form ("\\?\C:\...", "\\?\UNC\..."),
// made absolute and with "\" separators, as that form requires.
inline std::wstring ExtendedIfLong(std::wstring path) {
  constexpr size_t kPlainLimit = MAX_PATH - 12;
  if (path.size() < kPlainLimit || path.rfind(L"\\\\?\\", 0) == 0) return path;
  const std::optional<std::wstring> absolute = FullPathW(path);
  if (!absolute) return path;
  const std::wstring& full = *absolute;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The UTF-16 form of a path for the wide calls, or nothing when the bytes name
// no file (see WideFromNarrow).
inline std::optional<std::wstring> WidePath(const std::string& path) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const std::optional<std::u16string> wide = WideFromNarrow(path);
  if (!wide) return std::nullopt;
  return ExtendedIfLong(std::wstring(wide->begin(), wide->end()));
}

inline std::string NarrowFromWideString(const wchar_t* text) {
  std::u16string wide;
  for (; *text != L'\0'; ++text) wide += static_cast<char16_t>(*text);
  return NarrowFromWide(wide);
}

// How often, so far in this process, a removal or a rename has waited for
// another program to let go of a file (env_windows.cpp): for the tests.
unsigned WaitsForOtherPrograms();
