#include <setjmp.h>
#include <signal.h>

#include <cstdint>

#include "MappedReadGuard.h"

namespace {

// The guarded range of this thread and where its fault jumps to.
thread_local const uint8_t* guardedBegin = nullptr;
thread_local size_t guardedSize = 0;
thread_local sigjmp_buf* guardedJump = nullptr;

struct sigaction previousBusHandler;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (guardedJump != nullptr && at >= guardedBegin && at < guardedBegin + guardedSize) {
    siglongjmp(*guardedJump, 1);
  }
  // Not ours: hand the fault to whoever had it before.
  if (previousBusHandler.sa_flags & SA_SIGINFO) {
    previousBusHandler.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusHandler.sa_handler != SIG_DFL && previousBusHandler.sa_handler != SIG_IGN) {
    previousBusHandler.sa_handler(signal);
    return;
  }
  // The default: returning repeats the fault, which then ends the process.
  ::sigaction(SIGBUS, &previousBusHandler, nullptr);
}

// Ends the guard however body ends: returning, throwing or by the jump.
class GuardScope {
 public:
  GuardScope(const void* begin, size_t size, sigjmp_buf* jump) {
    struct sigaction handler = {};
    handler.sa_sigaction = OnBusError;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGBUS, &handler, &previousBusHandler);
    guardedBegin = static_cast<const uint8_t*>(begin);
    guardedSize = size;
    guardedJump = jump;
  }
  ~GuardScope() {
    guardedJump = nullptr;
    guardedBegin = nullptr;
    guardedSize = 0;
    ::sigaction(SIGBUS, &previousBusHandler, nullptr);
  }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
};

}  // namespace

bool RunGuardingMappedReads(const void* begin, size_t size, const std::function<void()>& body) {
  sigjmp_buf jump;
  GuardScope scope(begin, size, &jump);
  // The signal mask is saved and restored, so that SIGBUS, blocked while its
  // handler runs, is not left blocked after the jump.
  if (sigsetjmp(jump, 1) != 0) return false;
  body();
  return true;
}
