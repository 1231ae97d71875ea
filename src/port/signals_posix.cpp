/*
 * Swaps in a handler for SIGINT, SIGTERM and SIGHUP that only stores the signal's number, which
 * the token reads as a stop request. The destructor puts the old actions back and raises the noted
 * signal. This state is process-wide, so one SignalDeferral may live at a time.
 */
#include <signal.h>

#include <atomic>

#include "SignalDeferral.h"

namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kDeferredCount = sizeof kDeferred / sizeof kDeferred[0];

// Read and written by the handler: a lock-free atomic is safe there.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previous[kDeferredCount];
bool installed[kDeferredCount];

void Note(int signal) { noted.store(signal, std::memory_order_relaxed); }

}  // namespace

SignalDeferral::SignalDeferral() {
  noted = 0;
  for (int i = 0; i < kDeferredCount; ++i) {
    installed[i] = false;
    struct sigaction current;
    // A null new action only queries the current one, so an ignored signal is never touched.
    if (::sigaction(kDeferred[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction handler = {};
    handler.sa_handler = Note;
    sigemptyset(&handler.sa_mask);
    installed[i] = ::sigaction(kDeferred[i], &handler, &previous[i]) == 0;
  }
}

SignalDeferral::~SignalDeferral() {
  for (int i = 0; i < kDeferredCount; ++i) {
    if (installed[i]) ::sigaction(kDeferred[i], &previous[i], nullptr);
  }
  // Raised only once the default actions are back; earlier, Note would just catch it again.
  if (const int signal = noted.load(); signal != 0) ::raise(signal);
}

StopToken SignalDeferral::Token() const { return StopToken(noted); }
