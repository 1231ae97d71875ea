// tarnwick.exe on Windows: the program file of the window, which needs no DLL but the system's
// own and loads the window itself (tarnwick-window.dll, with Qt's DLLs and the MinGW runtime
// beside it). Started without those files (tarnwick.exe copied out alone, or started from
// inside the ZIP, which Explorer unpacks alone), it says in a box which of them are missing,
// where the system's loader would end it with a message of its own, or under Wine with none.

#include "api_windows.h"

#include <cstdlib>
#include <string>

namespace {

constexpr const wchar_t* kWindow = L"tarnwick-window.dll";
// The files the window loads from beside the program, as the ZIP carries them.
constexpr const wchar_t* kBeside[] = {kWindow,           L"Qt6Core.dll",        L"Qt6Gui.dll",
                                      L"Qt6Widgets.dll", L"libstdc++-6.dll",    L"libgcc_s_seh-1.dll",
                                      L"libwinpthread-1.dll"};

std::wstring ProgramFolder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// In a box, and on standard error too where the program was given one (a console, a file).
void Say(const std::wstring& text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE &&
      ::GetFileType(error) != FILE_TYPE_UNKNOWN) {
    const std::wstring line = text + L"\r\n";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size : 0, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(),
                          size, nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  ::MessageBoxW(nullptr, text.c_str(), L"Tarnwick", MB_OK | MB_ICONERROR);
}

// Why the window could not be loaded, in words a user can act on.
std::wstring WhyNot(const std::wstring& folder, DWORD error) {
  std::wstring missing;
  int count = 0;
  for (const wchar_t* name : kBeside) {
    if (::GetFileAttributesW((folder + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    missing += (missing.empty() ? L"" : L", ") + std::wstring(name);
    ++count;
  }
  if (!missing.empty()) {
    return L"Tarnwick cannot start: " + missing + (count > 1 ? L" are" : L" is") +
           L" missing beside tarnwick.exe in " + folder +
           L". Unpack the whole ZIP into a folder and start tarnwick.exe there.";
  }
  return L"Tarnwick cannot start: " + std::wstring(kWindow) + L" in " + folder +
         L" could not be loaded (error " + std::to_wstring(error) +
         L"). Install the program again, with all the files that come with it.";
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring folder = ProgramFolder();
  // Its own imports are looked for beside it first, wherever the program was started from.
  const HMODULE window = ::LoadLibraryExW((folder + L"\\" + kWindow).c_str(), nullptr,
                                          LOAD_WITH_ALTERED_SEARCH_PATH);
  if (window == nullptr) {
    Say(WhyNot(folder, ::GetLastError()));
    return 1;
  }
  using Entry = int (*)(int, char**);
  // A FARPROC is any function: through void* it becomes the one it is.
  const auto entry = reinterpret_cast<Entry>(
      reinterpret_cast<void*>(::GetProcAddress(window, "TarnwickWindowMain")));
  if (entry == nullptr) {
    Say(WhyNot(folder, ::GetLastError()));
    return 1;
  }
  return entry(__argc, __argv);
}
