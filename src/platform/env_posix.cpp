#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/Env.h"
#include "platform/Exception.h"

namespace {

// Takes the exclusive lock that stands in for opening a file not shared.
bool LockExclusive(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(std::string path, int fd, uint64_t size)
      : path_(std::move(path)), fd_(fd), size_(size) {}
  ~PosixInputFile() override { Close(); }

  uint64_t Size() const override { return size_; }

  size_t Read(void* buffer, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw EReadError(path_);
    }
  }

  const uint8_t* Map() override {
    if (size_ == 0) return nullptr;
    if (map_ == nullptr) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
      if (p == MAP_FAILED) throw EReadError(path_);
      map_ = p;
    }
    return static_cast<const uint8_t*>(map_);
  }

  void Close() override {
    if (map_ != nullptr) ::munmap(map_, size_);
    map_ = nullptr;
    CloseQuietly(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
  void* map_ = nullptr;
};

constexpr uint64_t kWritebackPiece = 4 << 20;

class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixOutputFile() override { CloseQuietly(fd_); }

  void Append(const void* data, size_t n) override {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t put = ::write(fd_, p, n);
      if (put > 0) {
        p += put;
        n -= static_cast<size_t>(put);
        written_ += static_cast<uint64_t>(put);
      } else if (put == 0 || errno != EINTR) {
        throw EWriteError(path_);
      }
    }
    // Hands what was written to the disk at once, in whole pieces, so that the
    // disk works while the run goes on and the final fsync finds little left to
    // write. Only a hint: a failure shows in Sync().
    const uint64_t end = written_ / kWritebackPiece * kWritebackPiece;
    if (end > handedOff_) {
      ::sync_file_range(fd_, static_cast<off_t>(handedOff_), static_cast<off_t>(end - handedOff_),
                        SYNC_FILE_RANGE_WRITE);
      handedOff_ = end;
    }
  }

  void Sync() override {
    if (::fsync(fd_) != 0) throw EWriteError(path_);
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw EWriteError(path_);
  }

 private:
  std::string path_;
  int fd_;
  uint64_t written_ = 0;
  uint64_t handedOff_ = 0;
};

// Holds the lock on lockPath through fd; removes the file before letting go, so that a
// waiter on the old file sees it gone and starts again on a new one.
class PosixHeldLock final : public HeldLock {
 public:
  PosixHeldLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixHeldLock() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  std::string path_;
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class PosixEnv final : public Env {
 public:
  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool IsReadOnly(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
  }

  std::optional<unsigned> FileMode(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
  }

  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      content.emplace();
      // One allocation of the right size: growing by doubling would hold up to three times
      // a large file at once.
      content->reserve(static_cast<size_t>(st.st_size));
      char chunk[65536];
      for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
          content->append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
          break;
        } else if (errno != EINTR) {
          content.reset();
          break;
        }
      }
    }
    ::close(fd);
    return content;
  }

  std::unique_ptr<InputFile> OpenInput(const std::string& path) override {
    // O_NONBLOCK keeps a FIFO under the name from hanging the open; it is
    // refused below as not being a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw EFOpenError(path);
    struct stat st;
    if (!LockExclusive(fd) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, 0) != 0) {
      ::close(fd);
      throw EFOpenError(path);
    }
    return std::make_unique<PosixInputFile>(path, fd, static_cast<uint64_t>(st.st_size));
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode) override {
    // A file already under the name gives way to a new one rather than being
    // written in place, so that its other names (hard links), owner and mode
    // never reach what is written. It is removed only once its lock shows that
    // nobody holds it open: a file held open is never touched. No following a
    // symbolic link: the new file must not land in some other file.
    const int old = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (old >= 0) {
      struct stat st;
      const bool removed = LockExclusive(old) && ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) &&
                           ::unlink(path.c_str()) == 0;
      ::close(old);
      if (!removed) throw EFCreateError(path);
    } else if (errno != ENOENT) {
      throw EFCreateError(path);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw EFCreateError(path);
    if (!LockExclusive(fd)) {
      ::close(fd);
      throw EFCreateError(path);
    }
    return std::make_unique<PosixOutputFile>(path, fd);
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool DeleteFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool SetFileMode(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  void SyncDirectoryOf(const std::string& path) override {
    const std::string dir = DirectoryOf(path);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError(dir);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) throw EWriteError(dir);
  }

  std::unique_ptr<HeldLock> AcquireLock(const std::string& lockPath, unsigned waitMs) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(500);
    for (;;) {
      // Read-only is enough for flock, and opens a lock file left by another user too.
      const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0) return nullptr;
      struct stat held, named;
      if (LockExclusive(fd)) {
        // The holder before may have removed the file after this open: then the lock is on
        // a file nobody else will find, and the next try takes the one under the name.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::lstat(lockPath.c_str(), &named) == 0 && SameFile(held, named)) {
          return std::make_unique<PosixHeldLock>(lockPath, fd);
        }
        ::close(fd);
        if (Clock::now() >= deadline) return nullptr;
        continue;
      }
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      if (!busy || Clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
  }

  std::optional<std::string> FinalPath(const std::string& path) override {
    std::string current = path;
    // As many links as the system itself follows in one path.
    for (int hop = 0; hop < 40; ++hop) {
      struct stat st;
      if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
      char target[PATH_MAX];
      const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
      const std::string next(target, static_cast<size_t>(n));
      current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
    }
    return std::nullopt;
  }
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}
