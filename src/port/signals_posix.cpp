#include <signal.h>

#include "SignalDeferral.h"

namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kDeferredCount = sizeof kDeferred / sizeof kDeferred[0];

volatile sig_atomic_t noted = 0;
struct sigaction previous[kDeferredCount];
bool installed[kDeferredCount];

void Note(int signal) { noted = signal; }

}  // namespace

SignalDeferral::SignalDeferral() {
  noted = 0;
  for (int i = 0; i < kDeferredCount; ++i) {
    installed[i] = false;
    struct sigaction current;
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
  if (noted != 0) ::raise(noted);
}

bool SignalDeferral::Requested() const { return noted != 0; }
