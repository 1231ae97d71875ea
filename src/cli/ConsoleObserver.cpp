#include "ConsoleObserver.h"

#include <cerrno>

#include "Console.h"

namespace {

// Where the terminal does not tell its width.
constexpr int kDefaultColumns = 80;
// Fewer columns of bar than this say nothing the percentage does not: the percentage only.
constexpr int kMinBarColumns = 10;

// The bar for percent in a terminal of the given width. It leaves the last column free: a
// terminal that wraps on writing there would push every redraw onto a new line.
std::string ProgressLine(int percent, int columns) {
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  const int width = columns - 1;
  const int barColumns = width - 7;  // "[", the bar, "] ", the percentage
  if (barColumns < kMinBarColumns) return number;
  const int filled = percent * barColumns / 100;
  std::string line = "[";
  line.append(filled, '#');
  line.append(barColumns - filled, ' ');
  line += "] ";
  line += number;
  return line;
}

}  // namespace

ConsoleObserver::ConsoleObserver(std::FILE* status, std::FILE* progress, bool showProgress)
    : status_(status), progress_(progress), showProgress_(showProgress) {}

void ConsoleObserver::ShowStatus(const std::string& text) {
  EraseProgress();
  ConsolePrintf(status_, "%s\n", text.c_str());
  errno = 0;
  if ((std::fflush(status_) != 0 || std::ferror(status_) != 0) && statusWriteError_ == 0) {
    statusWriteError_ = errno != 0 ? errno : EIO;
  }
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
  // Asked at each redraw, about a hundred times a run, so that a resized terminal is followed.
  const int columns = TerminalColumns(progress_);
  const std::string line = ProgressLine(percent, columns > 0 ? columns : kDefaultColumns);
  std::fprintf(progress_, "\r%s", line.c_str());
  std::fflush(progress_);
  shownLength_ = line.size();
  openLine_ = line.size();
}

void ConsoleObserver::EraseProgress() {
  if (shownLength_ == 0) return;
  if (openLine_.exchange(0) == 0) {
    // The stop notice blanked the bar out already and took its place.
    shownLength_ = 0;
    return;
  }
  // Blanks past the right edge of a terminal made narrower meanwhile would wrap.
  const int columns = TerminalColumns(progress_);
  size_t blanks = shownLength_;
  if (columns > 0 && blanks > static_cast<size_t>(columns - 1)) blanks = columns - 1;
  std::fprintf(progress_, "\r%*s\r", static_cast<int>(blanks), "");
  std::fflush(progress_);
  shownLength_ = 0;
}
