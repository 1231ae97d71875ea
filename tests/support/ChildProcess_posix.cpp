#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "support/ChildProcess.h"

extern char** environ;

namespace {

pid_t Pid(intptr_t process) { return static_cast<pid_t>(process); }

}  // namespace

const char* const ChildProcess::kNullDevice = "/dev/null";

// posix_spawn rather than fork and exec: it does not copy this process's page tables, which
// matters for the tests that time a child on a large pair.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const Streams& streams) {
  int ends[2] = {-1, -1};
  if (streams.Pipe != OutPipe::kNone && ::pipe2(ends, O_CLOEXEC) != 0) return;
  if (streams.Pipe == OutPipe::kUnread) ::close(ends[0]);
  if (streams.Pipe == OutPipe::kFull) {
    // Filled while writes to it do not wait; the flag goes again before the child gets it.
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, 'f');
    while (::write(ends[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, flags);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!streams.In.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.In.c_str(), O_RDONLY, 0);
  }
  if (streams.Pipe != OutPipe::kNone) {
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  } else if (!streams.Out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.Out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!streams.Err.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.Err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Last, so that relative stream paths name files in the test's own directory.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (streams.Pipe != OutPipe::kNone) ::close(ends[1]);
  if (streams.Pipe == OutPipe::kReport || streams.Pipe == OutPipe::kFull) {
    report_ = ends[0];
  }
  if (rc == 0) process_ = pid;
}

ChildProcess::ChildProcess(const std::function<int(int report)>& body) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // The _exit below leaves out the exit handlers and the buffered output copied from the parent,
    // which would otherwise run or be written twice.
    int code = 125;
    try {
      code = body(report[1]);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(report[1]);
  report_ = report[0];
  if (pid > 0) process_ = pid;
}

ChildProcess::~ChildProcess() {
  if (Started() && !ended_) {
    ::kill(Pid(process_), SIGKILL);
    Wait();
  }
  if (report_ >= 0) ::close(static_cast<int>(report_));
}

// A pid of 0 or -1 must not reach kill, which would take it for a whole group or for every process
// it may signal.
bool ChildProcess::Started() const { return process_ > 0; }

std::string ChildProcess::ReadReport(size_t most) {
  std::string text;
  char buffer[4096];
  while (report_ >= 0 && text.size() < most) {
    // With most at 5000 the reads ask for 4096 and then, if that was filled, for 904.
    const size_t want = std::min(sizeof buffer, most - text.size());
    const ssize_t got = ::read(static_cast<int>(report_), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

int ChildProcess::Wait() {
  if (!Started()) return -1;
  if (!ended_) {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(Pid(process_), &status, 0)) < 0 && errno == EINTR) {
    }
    // Any other failure of waitpid is kept as -1, so later calls don't try again.
    ended_ = got == Pid(process_) ? status : -1;
  }
  return *ended_;
}

std::optional<int> ChildProcess::WaitAtMost(std::chrono::milliseconds limit) {
  if (!Started() || ended_) return Wait();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(Pid(process_), &status, WNOHANG);
    if (got == Pid(process_)) return ended_ = status;
    if (got < 0 && errno != EINTR) return ended_ = -1;
    // Looked at after the poll, so a limit of 0 still notices a child that has ended.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ChildProcess::Signal(int signal) {
  if (Started() && !ended_) ::kill(Pid(process_), signal);
}

int ChildProcess::ExitCodeOf(int ended) {
  // -1 is no wait status and is ruled out before the macros read it.
  return ended != -1 && WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
}
