/*
 * Runs the CLI under strace, turns the trace text into timed calls and cuts the run at a few
 * boundaries on the work files. TracePhases builds the command, ReadTrace pairs up split calls,
 * and OnWorkFile picks those that count. The strace options and the regular expressions depend on
 * each other, so change them together.
 */
#include "PhaseTimes.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <vector>

#include "BenchFiles.h"

namespace {

// One finished system call of the trace: its name, its first argument (with
// the path strace -y shows for a descriptor) and its span in seconds.
struct Call {
  std::string Name;
  // Holds the rest of the line after the opening parenthesis, not just one argument.
  std::string Args;
  double Start = 0;
  double End = 0;
};

bool OnWorkFile(const Call& call) { return call.Args.find(".org>") != std::string::npos; }

// A quote inside s closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string ShellQuoted(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads the calls of the trace. A call that another thread interrupts shows as
// an "<unfinished ...>" line and a "<... NAME resumed>" line of the same pid.
std::vector<Call> ReadTrace(const std::string& path, double& begin, double& end) {
  static const std::regex line(R"((\d+) +(\d+\.\d+) (.*))");
  static const std::regex call(R"(([a-z_0-9]+)\((.*))");
  static const std::regex resumed(R"(<\.\.\. ([a-z_0-9]+) resumed>.*<(\d+\.\d+)>\s*$)");
  static const std::regex duration(R"(<(\d+\.\d+)>\s*$)");
  std::ifstream in(path);
  std::map<std::string, Call> pending;  // by pid
  std::vector<Call> calls;
  begin = end = -1;
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    const std::string pid = m[1];
    const double at = std::stod(m[2]);
    const std::string rest = m[3];
    if (begin < 0) begin = at;
    // Later exits overwrite earlier ones, so end is that of the last thread or process.
    if (rest.rfind("+++ exited", 0) == 0) end = at;
    std::smatch c;
    if (std::regex_search(rest, c, resumed)) {
      // The resumed line lacks the descriptor's path, so name and arguments come from the pending
      // half. Its timestamp is the end: resumed at 100.500 with <0.200> gives a start of 100.300.
      Call done = pending[pid];
      done.End = at;
      done.Start = at - std::stod(c[2]);
      calls.push_back(done);
    } else if (std::regex_match(rest, c, call)) {
      Call started{c[1], c[2], at, at};
      if (rest.find("<unfinished ...>") != std::string::npos) {
        pending[pid] = started;
      } else {
        std::smatch d;
        if (std::regex_search(rest, d, duration)) started.End = at + std::stod(d[1]);
        calls.push_back(started);
      }
    }
  }
  return calls;
}

}  // namespace

bool CanTrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

Phases TracePhases(const std::string& cli, const std::string& data, const std::string& index,
                   const std::string& traceFile) {
  // -y prints the paths OnWorkFile needs, -ttt and -T the times, and execve is traced so that
  // begin marks the program's start.
  const std::string command =
      "strace --seccomp-bpf -f -q -ttt -T -y -o " + ShellQuoted(traceFile) +
      " -e trace=execve,write,fdatasync,fsync,rename,renameat2,exit_group " + ShellQuoted(cli) +
      " " + ShellQuoted(data) + " " + ShellQuoted(index) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the traced run failed: " + command);

  double begin, end;
  const std::vector<Call> calls = ReadTrace(traceFile, begin, end);
  double firstWrite = -1, lastWrite = -1, lastFlush = -1, lastSync = -1;
  for (const Call& c : calls) {
    if (!OnWorkFile(c)) continue;
    if (c.Name == "write") {
      // Calls are listed in the order they finish, so the earliest start needs a minimum.
      if (firstWrite < 0 || c.Start < firstWrite) firstWrite = c.Start;
      lastWrite = std::max(lastWrite, c.End);
    } else if (c.Name == "fdatasync") {
      lastFlush = std::max(lastFlush, c.End);
    } else if (c.Name == "fsync") {
      lastSync = std::max(lastSync, c.End);
    }
  }
  // A missing fsync leaves lastSync at -1 and fails here too; a missing fdatasync is allowed.
  if (begin < 0 || end < 0 || firstWrite < 0 || lastSync < lastWrite) {
    Fail("the trace " + traceFile + " lacks a phase");
  }
  // The max calls keep each phase from going negative and make the five add up to Total. Write end
  // 110 ms, flush end 130 and sync end 150 give FlushWait 20 and FinalSync 20.
  const double flushed = std::max(lastWrite, lastFlush);
  Phases p;
  p.Setup = (firstWrite - begin) * 1e3;
  p.Copy = (lastWrite - firstWrite) * 1e3;
  p.FlushWait = (flushed - lastWrite) * 1e3;
  p.FinalSync = (std::max(lastSync, flushed) - flushed) * 1e3;
  p.Replace = (end - std::max(lastSync, flushed)) * 1e3;
  p.Total = (end - begin) * 1e3;
  return p;
}
