#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "RestructureObserver.h"

// Reports a run on a terminal: each status text as a line on standard output,
// and, when standard error is a terminal, a progress bar there across the
// terminal's width, redrawn only when the whole percentage changes and erased
// before the next status line.
class ConsoleObserver final : public RestructureObserver {
 public:
  ConsoleObserver(std::FILE* status, std::FILE* progress, bool showProgress);

  void ShowStatus(const std::string& text) override;
  void StartProgress(uint32_t total) override;
  void StepProgress() override;

  // Erases the progress bar, when one is shown, so that what follows starts on a clean line.
  void EraseProgress();

  // The length of the bar while it leaves its line unfinished, else 0: what the stop notice
  // writes to the terminal from another context (StopNotice) blanks the bar out first and
  // sets this to 0, and the bar is then gone.
  std::atomic<size_t>* OpenLine() { return &openLine_; }

  // The error of the first status line that could not be written, 0 for none.
  // The run goes on regardless: its files matter more than its report.
  int StatusWriteError() const { return statusWriteError_; }

 private:
  void DrawBar();

  std::FILE* status_;
  std::FILE* progress_;
  bool showProgress_;
  size_t shownLength_ = 0;  // the columns the bar takes now, 0 when none is shown
  uint32_t total_ = 0;
  uint32_t position_ = 0;
  int percent_ = -1;
  int statusWriteError_ = 0;
  std::atomic<size_t> openLine_{0};
};
