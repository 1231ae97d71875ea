/*
 * The POSIX side of the test platform layer, resting on flock(), mkdtemp() and child processes.
 * The two classes that use a child learn through a one-byte report, 'y' or 'n', whether it has the
 * file, so the hold is in place once the constructor returns with Held() true.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "support/TestPlatform.h"

std::filesystem::path NativePath(const std::string& path) { return path; }

bool RunningUnderWine() { return false; }

std::string MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwick-test-XXXXXX";
  // mkdtemp() writes the final name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return "";
  }
  return buffer.data();
}

HeldFile::HeldFile(const std::string& path) : handle_(::open(path.c_str(), O_RDONLY)) {
  // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
  held_ = handle_ >= 0 && ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0;
}

HeldFile::~HeldFile() {
  // Closed even when the lock was refused, since the descriptor is open then too.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

HeldByAnotherProcess::HeldByAnotherProcess(const std::string& path)
    : child_(std::make_unique<ChildProcess>([&path](int report) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(report, &ok, 1);
        ::pause();
        return 0;
      })),
      held_(child_->Started() && child_->ReadReport(1) == "y") {}

OpenedByAnotherProcess::OpenedByAnotherProcess(const std::string& path, const std::string& release)
    : child_(std::make_unique<ChildProcess>([&path, &release](int report) {
        // A copy of this process would hold its descriptors, and with them the run's locks:
        // another program holds none of them.
        const unsigned kept = static_cast<unsigned>(report);
        // With report at 5 this closes 3 to 4 and the next call 6 and up. At 3 there is nothing
        // below to close.
        if (kept > 3) ::close_range(3, kept - 1, 0);
        ::close_range(kept + 1, ~0U, 0);
        const int fd = ::open(path.c_str(), O_RDONLY);
        const char ok = fd >= 0 ? 'y' : 'n';
        (void)!::write(report, &ok, 1);
        if (fd < 0) return 1;
        while (::access(release.c_str(), F_OK) != 0) ::usleep(1000);
        ::close(fd);
        return 0;
      })),
      held_(child_->Started() && child_->ReadReport(1) == "y") {}

bool OpenedByAnotherProcess::LetGo() {
  // Wait() lasts until release exists, so a caller has to see to that file first.
  if (!held_) return false;
  const int ended = child_->Wait();
  return ChildProcess::ExitCodeOf(ended) == 0;
}

unsigned WaitsForOtherProgramsSoFar() { return 0; }

void KillThisProcess(int signal) { ::kill(::getpid(), signal); }
