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
HeldByAnotherProcess::HeldByAnotherProcess(const std::string& path)
    : child_(std::make_unique<ChildProcess>(
          TARNWICK_HOLD, std::vector<std::string>{path}, "",
          ChildProcess::Streams{.In = "", .Out = "", .Err = "", .Pipe = OutPipe::kReport})),
      held_(child_->Started() && child_->ReadReport(1) == "y") {}

OpenedByAnotherProcess::OpenedByAnotherProcess(const std::string& path, const std::string& release)
    : child_(std::make_unique<ChildProcess>(
          TARNWICK_HOLD, std::vector<std::string>{path, release}, "",
          ChildProcess::Streams{.In = "", .Out = "", .Err = "", .Pipe = OutPipe::kReport})),
      held_(child_->Started() && child_->ReadReport(1) == "y") {}

bool OpenedByAnotherProcess::LetGo() { return held_ && child_->Wait() == 0; }

unsigned WaitsForOtherProgramsSoFar() { return WaitsForOtherPrograms(); }

void KillThisProcess(int signal) {
  ::TerminateProcess(::GetCurrentProcess(), 128 + static_cast<UINT>(signal));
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
