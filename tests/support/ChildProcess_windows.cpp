#include "api_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/ChildProcess.h"

namespace {

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Text that is no UTF-8 fails the test without ending it, and the work goes on with an empty
// string.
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
    // Backslashes are literal unless a quote follows, so they are held back until the next
    // character is known. One before a quote becomes 2 * 1 + 1 = 3, two for itself and one to
    // escape the quote; one before a letter stays one.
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

// The child's end of one standard stream: the file at path, opened to be inherited, or the
// test's own stream for "". Opened handles are collected for closing once the child started.
HANDLE StreamFor(const std::string& path, DWORD standard, bool forWriting,
                 std::vector<HANDLE>& opened) {
  if (path.empty()) return ::GetStdHandle(standard);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h =
      ::CreateFileW(Wide(path).c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) opened.push_back(h);
  return h;
}

}  // namespace

const char* const ChildProcess::kNullDevice = "NUL";

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const Streams& streams) {
  std::vector<HANDLE> opened;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = StreamFor(streams.In, STD_INPUT_HANDLE, false, opened);
  if (streams.Pipe != OutPipe::kNone) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    if (streams.Pipe == OutPipe::kReport) {
      report_ = reinterpret_cast<intptr_t>(readEnd);
    } else {
      ::CloseHandle(readEnd);
    }
    opened.push_back(writeEnd);
    startup.hStdOutput = writeEnd;
  } else {
    startup.hStdOutput = StreamFor(streams.Out, STD_OUTPUT_HANDLE, true, opened);
  }
  startup.hStdError = StreamFor(streams.Err, STD_ERROR_HANDLE, true, opened);
  PROCESS_INFORMATION child{};
  std::wstring line = CommandLine(program, args);
  const std::wstring wideDir = dir.empty() ? L"" : Wide(dir);
  const bool streamsOpen = startup.hStdInput != INVALID_HANDLE_VALUE &&
                           startup.hStdOutput != INVALID_HANDLE_VALUE &&
                           startup.hStdError != INVALID_HANDLE_VALUE;
  const bool started =
      streamsOpen && ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      dir.empty() ? nullptr : wideDir.c_str(), &startup, &child);
  // The child holds its own copies now; the report's reading end sees its end only once ours
  // of the writing end is closed.
  const DWORD startError = ::GetLastError();
  for (const HANDLE h : opened) ::CloseHandle(h);
  if (!started) {
    // Said, so that a start that fails now and then (as under Wine on a loaded machine) shows
    // its cause in the test's output.
    std::fprintf(stderr, "ChildProcess: %s could not be started (%s, error %lu)\n", program.c_str(),
                 streamsOpen ? "CreateProcessW" : "a standard stream",
                 static_cast<unsigned long>(startError));
    return;
  }
  ::CloseHandle(child.hThread);
  process_ = reinterpret_cast<intptr_t>(child.hProcess);
}

ChildProcess::~ChildProcess() {
  if (Started()) {
    if (!ended_) {
      ::TerminateProcess(Handle(process_), 0);
      // TerminateProcess may return before the process is gone, so the end is waited for.
      Wait();
    }
    ::CloseHandle(Handle(process_));
  }
  if (report_ != -1) ::CloseHandle(Handle(report_));
}

bool ChildProcess::Started() const { return process_ != -1; }

std::string ChildProcess::ReadReport(size_t most) {
  std::string text;
  char buffer[4096];
  while (report_ != -1 && text.size() < most) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, most - text.size()));
    DWORD got = 0;
    // Once the last writer has closed the pipe, ReadFile fails, which counts as the end here.
    if (!::ReadFile(Handle(report_), buffer, want, &got, nullptr) || got == 0) break;
    text.append(buffer, got);
  }
  return text;
}

int ChildProcess::Wait() {
  if (!Started()) return -1;
  // INFINITE survives the trip through milliseconds and back to DWORD, so this wait has no
  // timeout.
  if (!ended_) ended_ = WaitAtMost(std::chrono::milliseconds(INFINITE)).value_or(-1);
  return *ended_;
}

std::optional<int> ChildProcess::WaitAtMost(std::chrono::milliseconds limit) {
  if (!Started()) return -1;
  if (ended_) return ended_;
  const DWORD waited = ::WaitForSingleObject(Handle(process_), static_cast<DWORD>(limit.count()));
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  ended_ = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(Handle(process_), &code)
               ? static_cast<int>(code)
               : -1;
  return ended_;
}

// Wait already returns the exit code itself, so there is no status to take apart.
int ChildProcess::ExitCodeOf(int ended) { return ended; }
