// tarnwick-cli writing to a console: the console shows each name as typed, whatever its code
// page, since the text reaches it as UTF-16 and not as bytes the code page would decode.

#include "api_windows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Everything the console's screen buffer shows, row after row.
std::wstring ScreenText(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info) == 0) return {};
  std::wstring text(static_cast<size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(text.size()), COORD{0, 0},
                                &read);
  text.resize(read);
  return text;
}

TEST(ConsoleTest, ANameShowsAsTypedWhateverTheCodePage) {
  ::FreeConsole();
  ASSERT_NE(::AllocConsole(), 0);
  // The code page in which UTF-8 bytes come out as "Gr├╢├ƒe".
  ::SetConsoleOutputCP(437);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);

  const std::wstring data = L"Gr\u00F6\u00DFe \u65E5\u672C.mul", index = L"Staidx0.mul";
  std::wstring command =
      L"\"" + std::wstring(TARNWICK_CLI_W) + L"\" \"" + data + L"\" \"" + index + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  ASSERT_NE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process),
            0);
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  const std::wstring screen = ScreenText(console);
  ::CloseHandle(console);
  ::FreeConsole();
  EXPECT_EQ(status, 1u);  // a missing input
  EXPECT_NE(screen.find(L"File : " + data + L" does not exist"), std::wstring::npos)
      << std::string(screen.begin(), screen.end());
}

}  // namespace
