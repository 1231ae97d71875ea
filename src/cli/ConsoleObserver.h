#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "RestructureObserver.h"

// Reports a run on a terminal: each status text as a line on standard output,
// and, when standard error is a terminal, a progress bar there that is redrawn
// only when the whole percentage changes.
class ConsoleObserver final : public RestructureObserver {
 public:
  ConsoleObserver(std::FILE* status, std::FILE* progress, bool showProgress);

  void ShowStatus(const std::string& text) override;
  void StartProgress(uint32_t total) override;
  void StepProgress() override;

  // True once the run has shown "Ready".
  bool Ready() const { return ready_; }
  // The error of the first status line that could not be written, 0 for none.
  // The run goes on regardless: its files matter more than its report.
  int StatusWriteError() const { return statusWriteError_; }

 private:
  void DrawBar();
  void EndBar();

  std::FILE* status_;
  std::FILE* progress_;
  bool showProgress_;
  bool barShown_ = false;
  bool ready_ = false;
  uint32_t total_ = 0;
  uint32_t position_ = 0;
  int percent_ = -1;
  int statusWriteError_ = 0;
};
