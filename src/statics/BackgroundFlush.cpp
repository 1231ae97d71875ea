#include "statics/BackgroundFlush.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

BackgroundFlush::BackgroundFlush(const std::array<OutputFile*, kFiles>& files) {
  for (size_t i = 0; i < kFiles; ++i) slots_[i].file = files[i];
  // The thread inherits the signal mask: with every signal blocked there, a
  // signal sent to the process reaches the caller's thread, as in a program
  // without threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: nothing is flushed early, and the final sync flushes it all.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

BackgroundFlush::~BackgroundFlush() { Join(State::kAbandoned); }

void BackgroundFlush::Appended(size_t file) {
  {
    std::lock_guard lock(mutex_);
    ++slots_[file].appended;
  }
  wake_.notify_one();
}

void BackgroundFlush::Finish() {
  Join(State::kFinishing);
  if (failure_) std::rethrow_exception(failure_);
}

void BackgroundFlush::Join(State how) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    state_ = how;
  }
  wake_.notify_one();
  thread_.join();
}

bool BackgroundFlush::Pending() const {
  for (const Slot& slot : slots_) {
    if (slot.appended != slot.covered) return true;
  }
  return false;
}

void BackgroundFlush::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return Pending() || state_ != State::kRunning; });
    if (state_ == State::kAbandoned || !Pending()) return;
    for (Slot& slot : slots_) {
      if (slot.appended == slot.covered) continue;
      slot.covered = slot.appended;
      lock.unlock();
      try {
        slot.file->SyncData();
      } catch (...) {
        // The run fails with this, and further flushes cannot help it.
        lock.lock();
        failure_ = std::current_exception();
        return;
      }
      lock.lock();
      if (state_ == State::kAbandoned) return;
    }
  }
}
