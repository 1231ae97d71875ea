#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

  void SyncData() override {
    if (::fdatasync(fd_) != 0) throw EWriteError(path_);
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
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}
