#include "api_windows.h"

#include <filesystem>
#include <random>

#include "support/FaultInjectionEnv.h"
#include "support/TestPlatform.h"

namespace {

std::wstring Wide(const std::string& text) {
  const std::optional<std::wstring> wide = WidePath(text);
  if (!wide) ADD_FAILURE() << "no UTF-8: " << text;
  return wide.value_or(L"");
}

// One argument in the quoting CommandLineToArgvW undoes.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = Quoted(Wide(program));
  for (const std::string& a : args) line += L" " + Quoted(Wide(a));
  return line;
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::filesystem::path NativePath(const std::string& path) { return Wide(path); }

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string MakeTemporaryDirectory() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) {
    ADD_FAILURE() << "no temporary folder";
    return "";
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring dir = std::wstring(base, n) + L"tarnwick-test-" + std::to_wstring(random());
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return NarrowFromWideString(dir.c_str());
  }
  ADD_FAILURE() << "cannot create a temporary directory";
  return "";
}

HeldFile::HeldFile(const std::string& path)
    : handle_(reinterpret_cast<intptr_t>(::CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                       nullptr))) {
  held_ = reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

HeldFile::~HeldFile() {
  if (held_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The child is the small program TARNWICK_HOLD: it opens the file not shared,
// says 'y' or 'n' on its standard output and keeps the file until killed.
HeldByAnotherProcess::HeldByAnotherProcess(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  std::wstring line = CommandLine(TARNWICK_HOLD, {path});
  const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
  ::CloseHandle(writeEnd);
  if (started) {
    ::CloseHandle(child.hThread);
    process_ = reinterpret_cast<intptr_t>(child.hProcess);
    char ok = 'n';
    DWORD got = 0;
    held_ = ::ReadFile(readEnd, &ok, 1, &got, nullptr) && got == 1 && ok == 'y';
  }
  ::CloseHandle(readEnd);
}

HeldByAnotherProcess::~HeldByAnotherProcess() {
  if (process_ == -1) return;
  const auto process = reinterpret_cast<HANDLE>(process_);
  ::TerminateProcess(process, 0);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
}

void KillThisProcess(int signal) {
  ::TerminateProcess(::GetCurrentProcess(), 128 + static_cast<UINT>(signal));
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& out, const std::string& err) {
  HANDLE in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE o = InheritableFile(out, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE e = InheritableFile(err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = o;
  startup.hStdError = e;
  PROCESS_INFORMATION child{};
  std::wstring line = CommandLine(program, args);
  const std::wstring wideDir = Wide(dir);
  const bool started = in != INVALID_HANDLE_VALUE && o != INVALID_HANDLE_VALUE &&
                       e != INVALID_HANDLE_VALUE &&
                       ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        wideDir.c_str(), &startup, &child);
  for (HANDLE h : {in, o, e}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!started) return -1;
  ::CloseHandle(child.hThread);
  DWORD status = 0;
  const bool exited = ::WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                      ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hProcess);
  return exited ? static_cast<int>(status) : -1;
}

// Files under dir that cannot be opened not shared: a handle to each (or a
// mapped view, which holds the file as a handle does) is still open. The
// tests' process is the only one working there.
std::vector<std::string> ProcessHandlesUnder(const std::string& dir) {
  std::vector<std::string> handles;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const HANDLE h = ::CreateFileW(entry.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
      handles.push_back("handle " + NarrowFromWideString(entry.path().c_str()));
    }
  }
  return handles;
}
