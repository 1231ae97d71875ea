// Tells what Windows itself sees of the unpacked release, for its test (unpacked_windows.sh):
//   tarnwick_probe version FILE   the version strings and fixed version of a program file, one
//                                 "Name=value" line each, and how many icons it holds; exits 1
//                                 when the file has no version information
//   tarnwick_probe box CAPTION    the text of the message box with that caption, which it then
//                                 closes with its OK button; exits 1 when there is none
//   tarnwick_probe style CAPTION  the frame of the window with that caption: "ThickFrame=",
//                                 "MinimizeBox=", "MaximizeBox=" and "SystemMenu=", each 0 or
//                                 1, a line each; exits 1 when there is none
//   tarnwick_probe start PROGRAM ARGUMENT
//                                 starts PROGRAM with ARGUMENT as Explorer starts a program: no
//                                 console and no standard handles; does not wait for it
// Text goes out as UTF-8.

#include "api_windows.h"

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}

int ShowVersion(const wchar_t* file) {
  std::printf("Icons=%u\n", ::ExtractIconExW(file, -1, nullptr, nullptr, 0));
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file, &ignored);
  std::vector<std::byte> info(size);
  if (size == 0 || ::GetFileVersionInfoW(file, 0, size, info.data()) == 0) return 1;
  void* value = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(info.data(), L"\\", &value, &length) != 0 &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("Fixed=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                fixed->dwFileVersionLS & 0xFFFF);
  }
  for (const wchar_t* name : {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion",
                              L"LegalCopyright", L"OriginalFilename"}) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (::VerQueryValueW(info.data(), query.c_str(), &value, &length) != 0 && length > 0) {
      std::printf("%s=%s\n", Narrow(name).c_str(),
                  Narrow(static_cast<const wchar_t*>(value)).c_str());
    }
  }
  return 0;
}

// A message box is a dialog of class #32770 whose text is the control 0xFFFF.
int ShowBoxText(const wchar_t* caption) {
  const HWND box = ::FindWindowW(L"#32770", caption);
  if (box == nullptr) return 1;
  std::wstring text(32768, L'\0');
  text.resize(::GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size())));
  std::printf("%s\n", Narrow(text.c_str()).c_str());
  // As a click on OK does; keys sent from outside could reach the next box too.
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}

int ShowStyle(const wchar_t* caption) {
  const HWND window = ::FindWindowW(nullptr, caption);
  if (window == nullptr) return 1;
  const LONG style = ::GetWindowLongW(window, GWL_STYLE);
  std::printf("ThickFrame=%d\nMinimizeBox=%d\nMaximizeBox=%d\nSystemMenu=%d\n",
              (style & WS_THICKFRAME) != 0, (style & WS_MINIMIZEBOX) != 0,
              (style & WS_MAXIMIZEBOX) != 0, (style & WS_SYSMENU) != 0);
  return 0;
}

int StartDetached(const wchar_t* program, const wchar_t* argument) {
  std::wstring command = L"\"" + std::wstring(program) + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                       nullptr, &startup, &process) == 0) {
    return 1;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count < 3) return 2;
  const std::wstring mode = args[1];
  if (mode == L"version" && count == 3) return ShowVersion(args[2]);
  if (mode == L"box" && count == 3) return ShowBoxText(args[2]);
  if (mode == L"style" && count == 3) return ShowStyle(args[2]);
  if (mode == L"start" && count == 4) return StartDetached(args[2], args[3]);
  return 2;
}
