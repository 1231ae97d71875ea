#include <setjmp.h>
#include <signal.h>

#include <cstdint>
#include <mutex>

#include "MappedReadGuard.h"

namespace {

// The guarded range of this thread and where its fault jumps to.
thread_local const uint8_t* guardedBegin = nullptr;
thread_local size_t guardedSize = 0;
thread_local sigjmp_buf* guardedJump = nullptr;

// The handler is installed while any thread holds a guard: by the first
// guard to begin, and the one before it put back by the last to end.
std::mutex installMutex;
int guardsHeld = 0;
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

// Ends the guard however body ends: returning, throwing or by the jump. A
// guard begun inside another on the same thread gives the outer one back.
class GuardScope {
 public:
  GuardScope(const void* begin, size_t size, sigjmp_buf* jump)
      : outerBegin_(guardedBegin), outerSize_(guardedSize), outerJump_(guardedJump) {
    {
      std::lock_guard lock(installMutex);
      if (guardsHeld++ == 0) {
        struct sigaction handler = {};
        handler.sa_sigaction = OnBusError;
        handler.sa_flags = SA_SIGINFO;
        sigemptyset(&handler.sa_mask);
        ::sigaction(SIGBUS, &handler, &previousBusHandler);
      }
    }
    guardedBegin = static_cast<const uint8_t*>(begin);
    guardedSize = size;
    guardedJump = jump;
  }
  ~GuardScope() {
    guardedJump = outerJump_;
    guardedBegin = outerBegin_;
    guardedSize = outerSize_;
    std::lock_guard lock(installMutex);
    if (--guardsHeld == 0) ::sigaction(SIGBUS, &previousBusHandler, nullptr);
  }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  const uint8_t* outerBegin_;
  size_t outerSize_;
  sigjmp_buf* outerJump_;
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
