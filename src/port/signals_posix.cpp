/*
 * Holds back stop signals while a SignalDeferral exists. The constructor prepares the texts and
 * then installs Note, which records the signal and writes a notice; the destructor restores the
 * earlier actions and raises the recorded signal again. The state is shared by the whole file, so
 * deferrals must not overlap: a second one would reset what the first relies on.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "SignalDeferral.h"

namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kDeferredCount = sizeof kDeferred / sizeof kDeferred[0];

// Read and written by the handler: lock-free atomics are safe there.
std::atomic<int> noted{0};
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<size_t>::is_always_lock_free);
struct sigaction previous[kDeferredCount];
bool installed[kDeferredCount];
StopNotice notice;
size_t firstLength = 0, againLength = 0;

// Only write(2) here: it is safe in a handler, and a failed write changes nothing.
void Put(const char* bytes, size_t length) {
  [[maybe_unused]] const ssize_t put = ::write(STDERR_FILENO, bytes, length);
}

void Say(const char* text, size_t length) {
  if (text == nullptr) return;
  if (notice.OpenLine != nullptr) {
    static const char blanks[] =
        "                                                                ";  // 64
    // Taking the length and leaving 0 means the open line is blanked once; 100 columns go as 64
    // blanks, then 36.
    size_t open = notice.OpenLine->exchange(0);
    if (open > 0) {
      Put("\r", 1);
      for (; open > 0; open -= std::min(open, sizeof blanks - 1)) {
        Put(blanks, std::min(open, sizeof blanks - 1));
      }
      Put("\r", 1);
    }
  }
  Put(text, length);
}

void Note(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  noted.store(signal, std::memory_order_relaxed);
  if (requests.fetch_add(1, std::memory_order_relaxed) == 0) {
    Say(notice.First, firstLength);
  } else {
    Say(notice.Again, againLength);
  }
  errno = saved;
}

}  // namespace

SignalDeferral::SignalDeferral(const StopNotice& said) {
  noted = 0;
  requests = 0;
  // Each text with its line end, measured here rather than in the handler.
  static char first[256], again[256];
  const auto line = [](const char* text, char(&into)[256], size_t& length) -> const char* {
    if (text == nullptr) return nullptr;
    length = std::strlen(text);
    // Leaves room for the line end: 300 bytes are cut to 254, 255 with it.
    if (length + 1 >= sizeof into) length = sizeof into - 2;
    std::memcpy(into, text, length);
    into[length++] = '\n';
    return into;
  };
  notice.OpenLine = said.OpenLine;
  notice.First = line(said.First, first, firstLength);
  notice.Again = line(said.Again, again, againLength);
  for (int i = 0; i < kDeferredCount; ++i) {
    installed[i] = false;
    struct sigaction current;
    // A signal that is ignored or already handled keeps that action.
    if (::sigaction(kDeferred[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction handler = {};
    handler.sa_handler = Note;
    sigemptyset(&handler.sa_mask);
    // One request at a time: a second one waits until the first is said.
    for (const int other : kDeferred) sigaddset(&handler.sa_mask, other);
    installed[i] = ::sigaction(kDeferred[i], &handler, &previous[i]) == 0;
  }
}

SignalDeferral::~SignalDeferral() {
  for (int i = 0; i < kDeferredCount; ++i) {
    if (installed[i]) ::sigaction(kDeferred[i], &previous[i], nullptr);
  }
  notice = {};
  // Comes after the restoring, so the signal meets its default action; with several noted, the
  // last one is raised.
  if (const int signal = noted.load(); signal != 0) ::raise(signal);
}

StopToken SignalDeferral::Token() const { return StopToken(noted); }
