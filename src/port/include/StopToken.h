#pragma once

#include <atomic>

// A request from outside a run that it stop at its next safe point: set by a
// signal handler or another thread, read by the run. A token made without a
// flag is never requested.
class StopToken {
 public:
  StopToken() = default;
  explicit StopToken(const std::atomic<int>& flag) : flag_(&flag) {}

  bool Requested() const { return flag_ != nullptr && flag_->load(std::memory_order_relaxed) != 0; }

 private:
  const std::atomic<int>* flag_ = nullptr;
};
