#include "BackgroundFlush.h"

#include <system_error>

BackgroundFlush::BackgroundFlush(OutputFile& file) : file_(file) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: nothing is flushed early, and the final sync flushes it all.
  }
}

BackgroundFlush::~BackgroundFlush() { Join(State::kAbandoned); }

void BackgroundFlush::Appended() {
  {
    std::lock_guard lock(mutex_);
    ++appended_;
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

void BackgroundFlush::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return appended_ != covered_ || state_ != State::kRunning; });
    if (state_ == State::kAbandoned || appended_ == covered_) return;
    covered_ = appended_;
    lock.unlock();
    try {
      file_.SyncData();
    } catch (...) {
      // The run fails with this, and further flushes cannot help it.
      lock.lock();
      failure_ = std::current_exception();
      return;
    }
    lock.lock();
  }
}
