#include "ConsoleObserver.h"

#include <cerrno>

#include "Console.h"

namespace {
constexpr int kBarWidth = 40;
}

ConsoleObserver::ConsoleObserver(std::FILE* status, std::FILE* progress, bool showProgress)
    : status_(status), progress_(progress), showProgress_(showProgress) {}

void ConsoleObserver::ShowStatus(const std::string& text) {
  EndBar();
  ConsolePrintf(status_, "%s\n", text.c_str());
  errno = 0;
  if ((std::fflush(status_) != 0 || std::ferror(status_) != 0) && statusWriteError_ == 0) {
    statusWriteError_ = errno != 0 ? errno : EIO;
  }
  ready_ = text == "Ready";
}

void ConsoleObserver::StartProgress(uint32_t total) {
  total_ = total;
  position_ = 0;
  percent_ = -1;
  DrawBar();
}

void ConsoleObserver::StepProgress() {
  if (position_ < total_) ++position_;
  DrawBar();
}

void ConsoleObserver::DrawBar() {
  if (!showProgress_) return;
  const int percent =
      total_ == 0 ? 0 : static_cast<int>(static_cast<uint64_t>(position_) * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  const int filled = percent * kBarWidth / 100;
  ConsolePrintf(progress_, "\r[%.*s%*s] %3d%%", filled, "########################################",
                kBarWidth - filled, "", percent);
  std::fflush(progress_);
  barShown_ = true;
}

void ConsoleObserver::EndBar() {
  if (!barShown_) return;
  ConsolePrintf(progress_, "\n");
  std::fflush(progress_);
  barShown_ = false;
}
