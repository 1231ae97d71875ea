// tarnwick-cli on a terminal: the bytes it writes to a pseudo-terminal of a set width.

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/RunFixture.h"

namespace {

class CliTerminalTest : public CliPairTest {
 protected:
  struct TerminalRun {
    int Status = -1;
    std::string Bytes;  // everything written to the terminal, as the terminal received it
  };

  // Runs tarnwick-cli in the test's directory with standard output and error on a terminal
  // of the given width.
  TerminalRun OnTerminal(const std::vector<std::string>& args, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
      if (::chdir(dir_.Path().c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>(TARNWICK_CLI)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(TARNWICK_CLI, argv.data());
      ::_exit(127);
    }
    TerminalRun run;
    if (child < 0) {
      ADD_FAILURE() << "forkpty failed";
      return run;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        run.Bytes.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has gone and nothing is left to read
      }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
};

// The pieces of what was written between carriage returns and line ends.
std::vector<std::string> Pieces(const std::string& bytes) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : bytes) {
    if (c == '\r' || c == '\n') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

TEST_F(CliTerminalTest, TheBarTakesTheWidthAndIsErasedBeforeTheLastLine) {
  const std::string first = "Restructure..... please wait.\r\n";
  // The terminal turns each line end into CR LF.
  const std::string last = "Ready\r\n" + ReclaimedLine(SmallPair()) + "\r\n";
  struct Case {
    unsigned short Columns;
    bool Bar;  // false: only the percentage fits
  };
  for (const Case c : {Case{80, true}, Case{30, true}, Case{18, true}, Case{17, false},
                       Case{8, false}, Case{200, true}}) {
    SCOPED_TRACE(c.Columns);
    // Each run on the pair as it was, so that each ends with the same line.
    Write(SmallPair());
    const TerminalRun run = OnTerminal({"Statics0.mul", "Staidx0.mul"}, c.Columns);
    EXPECT_EQ(run.Status, 0);
    ASSERT_TRUE(run.Bytes.starts_with(first)) << run.Bytes;
    ASSERT_TRUE(run.Bytes.ends_with(last)) << run.Bytes;
    const std::string progress =
        run.Bytes.substr(first.size(), run.Bytes.size() - first.size() - last.size());

    // Each redraw starts at the line's start, and the last one is blanked out: a CR, as many
    // blanks as the bar was long, a CR, so "Ready" stands on a clean line.
    ASSERT_TRUE(progress.starts_with("\r")) << progress;
    const size_t erase = progress.rfind('\r', progress.size() - 2);
    ASSERT_NE(erase, std::string::npos);
    const std::string blanks = progress.substr(erase + 1, progress.size() - erase - 2);
    ASSERT_TRUE(progress.ends_with("\r"));
    std::vector<std::string> draws = Pieces(progress.substr(1, erase - 1));
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(blanks, std::string(draws.back().size(), ' '));
    EXPECT_EQ(progress.find('\n'), std::string::npos) << "a redraw wrapped or broke the line";

    // One redraw per whole percentage, 0% to 100%, none reaching the last column.
    ASSERT_EQ(draws.size(), 101u);
    for (int percent = 0; percent <= 100; ++percent) {
      const std::string& draw = draws[percent];
      const std::string number = std::to_string(percent) + "%";
      EXPECT_TRUE(draw.ends_with(number)) << draw;
      if (!c.Bar) {
        EXPECT_EQ(draw, std::string(4 - number.size(), ' ') + number);
        continue;
      }
      EXPECT_EQ(draw.size(), c.Columns - 1u) << draw;
      // "[", the filled part, the rest blank, "] ", the percentage right-aligned in four.
      const size_t inner = c.Columns - 8u;
      ASSERT_TRUE(draw.starts_with("[")) << draw;
      const std::string bar = draw.substr(1, inner);
      const size_t filled =
          bar.find_first_not_of('#') == std::string::npos ? inner : bar.find_first_not_of('#');
      EXPECT_EQ(filled, percent * inner / 100) << draw;
      EXPECT_EQ(bar.find_first_not_of(' ', filled), std::string::npos) << draw;
      EXPECT_EQ(draw.substr(1 + inner, 2), "] ") << draw;
    }
  }
}

// A terminal shows the same one-line usage error as a pipe, and a refused pair its message
// with nothing of a bar left over.
TEST_F(CliTerminalTest, ErrorsLeaveNoBar) {
  PairFixture pair = SmallPair();
  pair.SetEntry(9, 1u << 30, 3);  // past the end of the data: refused before any copy
  Write(pair);
  const TerminalRun refused = OnTerminal({"Statics0.mul", "Staidx0.mul"}, 40);
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Bytes,
            "Restructure..... please wait.\r\n"
            "Entry 9 of Staidx0.mul points past the end of Statics0.mul.\r\n");
  const TerminalRun usage = OnTerminal({"-x", "Statics0.mul", "Staidx0.mul"}, 40);
  EXPECT_EQ(usage.Status, 2);
  EXPECT_EQ(usage.Bytes,
            "tarnwick-cli: unknown option -x\r\n"
            "Try 'tarnwick-cli --help' for more information.\r\n");
}

}  // namespace
