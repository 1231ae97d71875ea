// The deferral on Windows: a console control handler. Ctrl+C and Ctrl+Break
// are noted and the process goes on; a closed console, a log-off or a shut
// down ends the process once the handler returns, so the handler holds it
// back until the deferral ends (the system allows a few seconds).

#include "api_windows.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "SignalDeferral.h"

namespace {

// Written by the handler, which runs on a thread of its own.
std::atomic<int> noted{0};
// Set when the deferral ends. Made once and never closed: a handler thread
// may still be waiting on it.
HANDLE ended = nullptr;

// What the system would otherwise wait for before it ends the process anyway.
constexpr DWORD kCloseWaitMs = 4500;

StopNotice notice;
std::atomic<int> requests{0};

// On standard error, each text on a line of its own: to a console through the console, to a
// file or a pipe as Windows text.
void Say(const char* text) {
  if (text == nullptr) return;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(error, &mode) != 0;
  const auto put = [&](const char* bytes, DWORD n) {
    DWORD written = 0;
    if (console) {
      ::WriteConsoleA(error, bytes, n, &written, nullptr);
    } else {
      ::WriteFile(error, bytes, n, &written, nullptr);
    }
  };
  if (notice.OpenLine != nullptr) {
    if (const size_t open = notice.OpenLine->exchange(0); open > 0) {
      const std::string blank = "\r" + std::string(open, ' ') + "\r";
      put(blank.data(), static_cast<DWORD>(blank.size()));
    }
  }
  put(text, static_cast<DWORD>(std::strlen(text)));
  put("\r\n", 2);
}

// The first request counts.
void NoteFirst(int signal) {
  int none = 0;
  noted.compare_exchange_strong(none, signal);
  Say(requests.fetch_add(1) == 0 ? notice.First : notice.Again);
}

BOOL WINAPI Note(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      NoteFirst(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      NoteFirst(SIGBREAK);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NoteFirst(SIGTERM);
      if (ended != nullptr) ::WaitForSingleObject(ended, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

SignalDeferral::SignalDeferral(const StopNotice& said) {
  noted = 0;
  requests = 0;
  notice = said;
  if (ended == nullptr) ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ended != nullptr) ::ResetEvent(ended);
  ::SetConsoleCtrlHandler(Note, TRUE);
}

SignalDeferral::~SignalDeferral() {
  ::SetConsoleCtrlHandler(Note, FALSE);
  notice = {};
  const int signal = noted.load();
  if (ended != nullptr) ::SetEvent(ended);
  // The status the system's own handler ends a process with on any console event, which
  // cmd and PowerShell know as an interrupted program.
  if (signal != 0) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

StopToken SignalDeferral::Token() const { return StopToken(noted); }
