#include "BackgroundFlush.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

// The disk time a window holds, at the pace the flushes so far had.
constexpr double kWindowSeconds = 0.5;

}  // namespace

BackgroundFlush::BackgroundFlush(OutputFile& file) : file_(file) {
  flushing_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: nothing is flushed early, and the final sync flushes it all.
    flushing_ = false;
  }
}

BackgroundFlush::~BackgroundFlush() { Join(State::kAbandoned); }

bool BackgroundFlush::MayAppend() {
  std::unique_lock lock(mutex_);
  // A failed flush ends the pacing; the run fails with it at Finish().
  flushed_.wait(lock, [this] {
    return released_ || !flushing_ || failure_ || state_ != State::kRunning ||
           appended_ - durable_ < window_;
  });
  return !released_;
}

void BackgroundFlush::Appended(size_t n) {
  {
    std::lock_guard lock(mutex_);
    appended_ += n;
  }
  wake_.notify_one();
}

void BackgroundFlush::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  flushed_.notify_all();
  wake_.notify_one();
}

void BackgroundFlush::Finish() {
  Join(State::kFinishing);
  if (failure_) std::rethrow_exception(failure_);
  // Every flush has returned: the caller may rely on them from here on.
  file_.SyncsAwaited();
}

void BackgroundFlush::Join(State how) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    state_ = how;
  }
  wake_.notify_one();
  flushed_.notify_all();
  thread_.join();
}

void BackgroundFlush::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock,
               [this] { return appended_ != covered_ || state_ != State::kRunning || released_; });
    if (state_ == State::kAbandoned || released_ || appended_ == covered_) break;
    covered_ = appended_;
    const uint64_t covering = covered_;
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    try {
      // Nothing relies on a flush until Finish() has waited for them all:
      // they pace the copy and leave the final sync little to write.
      file_.SyncData();
    } catch (...) {
      // The run fails with this, and further flushes cannot help it.
      lock.lock();
      failure_ = std::current_exception();
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    lock.lock();
    flushedBytes_ += covering - durable_;
    flushSeconds_ += std::max(took.count(), 1e-6);
    durable_ = covering;
    // A disk's cache takes the first bytes at once: the window grows no faster
    // than twice per flush, while the pace shows what the disk keeps up.
    const double pace = static_cast<double>(flushedBytes_) / flushSeconds_;
    const double wanted = std::min(pace * kWindowSeconds, 2.0 * static_cast<double>(window_));
    window_ = std::max(kMinWindow, static_cast<uint64_t>(wanted));
    flushed_.notify_all();
  }
  // No writer waits for a flush that will not come.
  flushing_ = false;
  flushed_.notify_all();
}
