// tarnwick-cli writing to a console: the console shows each name as typed, whatever its code
// page, since the text reaches it as UTF-16 and not as bytes the code page would decode; and
// Ctrl+C in that console stops a run as Windows programs stop.

#include "api_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "StaticsIndexEntry.h"
#include "support/TempDir.h"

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

// Ctrl+C during the copy: the bar goes, the console says that nothing was changed, and the
// program ends with the status of a console break, as cmd expects of a stopped program. The
// pair's blocks add up to 786 MB, so that the copy lasts long enough for the event to come
// while it runs.
TEST(ConsoleTest, CtrlCDuringTheCopyErasesTheBarAndSaysNothingChanged) {
  TempDir dir;
  const std::string data = dir.File("Statics0.mul"), index = dir.File("Staidx0.mul");
  WriteBytes(data, std::string(2000, 'd'));
  std::string entries;
  for (uint32_t i = 0; i < kEntryCount; ++i) {
    entries += std::string("\0\0\0\0\xD0\x07\0\0TTTT", 12);  // offset 0, length 2000
  }
  WriteBytes(index, entries);

  ::FreeConsole();
  ASSERT_NE(::AllocConsole(), 0);
  // The event goes to every program of the console; this one carries on.
  const auto survive = [](DWORD event) -> BOOL { return event == CTRL_C_EVENT; };
  ::SetConsoleCtrlHandler(survive, TRUE);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  std::wstring command = L"\"" + std::wstring(TARNWICK_CLI_W) + L"\" \"" +
                         std::wstring(data.begin(), data.end()) + L"\" \"" +
                         std::wstring(index.begin(), index.end()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  ASSERT_NE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process),
            0);
  // The bar shows once the copy runs.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ScreenText(console).find(L"%") == std::wstring::npos &&
         ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const std::wstring screen = ScreenText(console);
  ::CloseHandle(console);
  ::SetConsoleCtrlHandler(survive, FALSE);
  ::FreeConsole();

  const std::string shown(screen.begin(), screen.end());
  EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << std::hex << status;
  EXPECT_NE(screen.find(L"Stopped: nothing was changed."), std::wstring::npos) << shown;
  EXPECT_EQ(screen.find(L"%"), std::wstring::npos) << shown;  // no bar left
  EXPECT_TRUE(ReadBytes(data) == std::string(2000, 'd'));
  EXPECT_TRUE(ReadBytes(index) == entries);
  EXPECT_FALSE(PathExists(dir.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir.File("Staidx0.org")));
}

}  // namespace
