#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "CaseFolding.h"
#include "Env.h"
#include "Exception.h"
#include "Trash.h"
#include "LosslessUtf16.h"
#include "MappedReadGuard.h"
#include "PathText.h"
#include "PosixLockFile.h"

namespace {

// The cause of a failure in the user's words, for the errors the user can act on.
std::string CauseOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return kCauseNoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
      return kCausePermission;
    case EIO:
      return kCauseIo;
    default:
      return "";
  }
}

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity IdentityFromStat(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), Nanoseconds(st.st_mtim),
                      Nanoseconds(st.st_ctim), static_cast<uint32_t>(st.st_uid)};
}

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

// Reads up to n bytes at offset; fewer only at the end of the file.
size_t ReadFully(int fd, const std::string& path, uint64_t offset, void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ::pread(fd, p + have, n - have, static_cast<off_t>(offset + have));
    if (got > 0) {
      have += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw FileReadError(path, CauseOf(errno));
    }
  }
  return have;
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
      if (errno != EINTR) throw FileReadError(path_, CauseOf(errno));
    }
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return ReadFully(fd_, path_, offset, buffer, n);
  }

  void WithMapping(const std::function<void(const uint8_t*)>& body) override {
    if (map_ != nullptr) {  // within another call's body: its mapping
      ReadMapped([&] { body(static_cast<const uint8_t*>(map_)); });
      return;
    }
    void* map = size_ == 0 ? MAP_FAILED : ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      body(nullptr);
      return;
    }
    map_ = map;
    struct Unmap {
      PosixInputFile& File;
      ~Unmap() {
        ::munmap(File.map_, File.size_);
        File.map_ = nullptr;
      }
    } unmap{*this};
    ReadMapped([&] { body(static_cast<const uint8_t*>(map)); });
  }

  void ReadMapped(const std::function<void()>& read) override {
    if (!RunGuardingMappedReads(map_, size_, read)) {
      throw FileReadError(path_, Identity().Size < size_ ? kCauseShrank : CauseOf(EIO));
    }
  }

  FileIdentity Identity() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw FileReadError(path_, CauseOf(errno));
    return IdentityFromStat(st);
  }

  void DropCachedPages() override { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }

  void Close() override {
    CloseQuietly(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
  void* map_ = nullptr;  // while WithMapping runs
};

constexpr uint64_t kWritebackPiece = 1 << 20;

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
      } else if (put == 0) {
        throw FileWriteError(path_, CauseOf(ENOSPC));
      } else if (errno != EINTR) {
        throw FileWriteError(path_, CauseOf(errno));
      }
    }
    // Hands what was written to the disk at once, in whole pieces, so that the
    // disk works while the run goes on and the final fsync finds little left to
    // write. Only a hint: a failure shows in Sync() or SyncData().
    const uint64_t end = written_ / kWritebackPiece * kWritebackPiece;
    if (end > handedOff_) {
      ::sync_file_range(fd_, static_cast<off_t>(handedOff_), static_cast<off_t>(end - handedOff_),
                        SYNC_FILE_RANGE_WRITE);
      handedOff_ = end;
    }
  }

  // Blocks taken ahead, as unwritten extents past the end: ext4 then maps
  // each page written to them instead of reserving room for it one at a
  // time, which costs a buffered write about a third of its processor time.
  void Reserve(uint64_t size) override {
    if (size > written_) {
      ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(written_),
                  static_cast<off_t>(size - written_));
    }
  }

  void Sync() override {
    if (::fsync(fd_) != 0) throw FileWriteError(path_, CauseOf(errno));
  }

  void SyncData() override {
    if (::fdatasync(fd_) != 0) throw FileWriteError(path_, CauseOf(errno));
  }

  FileIdentity Identity() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw FileWriteError(path_, CauseOf(errno));
    return IdentityFromStat(st);
  }

  // pread ignores O_APPEND and the file position, so Append is not moved.
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return ReadFully(fd_, path_, offset, buffer, n);
  }

  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw FileReadError(path_, CauseOf(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    // No MAP_POPULATE: mapping every page before the first is read costs more
    // than the faults do, each of which maps the cached pages around it.
    void* map = size == 0
                    ? MAP_FAILED
                    : ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      body(nullptr, 0);
      return;
    }
    map_ = map;
    mapSize_ = static_cast<size_t>(size);
    struct Unmap {
      PosixOutputFile& File;
      ~Unmap() {
        ::munmap(File.map_, File.mapSize_);
        File.map_ = nullptr;
        File.mapSize_ = 0;
      }
    } unmap{*this};
    ReadMapped([&] { body(static_cast<const uint8_t*>(map), size); });
  }

  void ReadMapped(const std::function<void()>& read) override {
    if (!RunGuardingMappedReads(map_, mapSize_, read)) {
      struct stat now;
      const bool shrank = ::fstat(fd_, &now) == 0 && static_cast<uint64_t>(now.st_size) < mapSize_;
      throw FileReadError(path_, shrank ? kCauseShrank : CauseOf(EIO));
    }
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw FileWriteError(path_, CauseOf(errno));
  }

 private:
  std::string path_;
  int fd_;
  uint64_t written_ = 0;
  uint64_t handedOff_ = 0;
  void* map_ = nullptr;  // while WithMapping runs
  size_t mapSize_ = 0;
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

// True when somebody but the user me (and root) may put an entry into the directory: it
// belongs to another user, or its mode lets a group or everybody write in it, or it is
// sticky, as a directory meant for many users is (/tmp).
bool OthersMayWriteIn(const struct stat& dir, uid_t me) {
  return (dir.st_uid != me && dir.st_uid != 0) ||
         (dir.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name with the case of every letter swapped (as ICU maps it), to ask a
// directory whether it folds; the bytes that are part of no UTF-8 character
// stay as they are.
std::string SwappedCase(const std::string& name) {
  std::string swapped;
  std::string_view rest = name;
  while (!rest.empty()) {
    const DecodedChar d = LosslessCharAt(rest);
    if (d.Char >= 0xDC80 && d.Char <= 0xDCFF && d.Length == 1) {
      swapped += rest.front();
    } else {
      const auto c = static_cast<UChar32>(d.Char);
      AppendUtf8(swapped, static_cast<char32_t>(u_islower(c) ? u_toupper(c) : u_tolower(c)));
    }
    rest.remove_prefix(d.Length);
  }
  return swapped;
}

// The spelling under which the directory parent (a prefix ending in "/", or
// "" for the working directory) lists the existing entry name. The directory
// folds case when the name with the case of every letter swapped reaches an
// entry too although the directory lists no such spelling (a case-folding
// FUSE file system may give each spelling a number of its own, so numbers do
// not tell); only then is it read, its names compared as it folds them.
std::string StoredName(const std::string& parent, const std::string& name) {
  const std::string flipped = SwappedCase(name);
  struct stat other;
  if (flipped == name || ::lstat((parent + flipped).c_str(), &other) != 0) return name;
  DIR* dir = ::opendir(parent.empty() ? "." : parent.c_str());
  if (dir == nullptr) return name;
  std::vector<std::string> spellings;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (EqualFoldingCase(entry->d_name, name)) spellings.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // One listed spelling is the stored one; more are entries of their own,
  // in a directory that does not fold after all.
  return spellings.size() == 1 ? spellings.front() : name;
}

// The file this process just created under path (O_EXCL), locked; where it
// cannot be locked, it goes again (unless another file took its name
// meanwhile) and FileLockError says why.
std::unique_ptr<OutputFile> LockedOutput(const std::string& path, int fd) {
  if (!LockExclusive(fd)) {
    const int error = errno;
    struct stat made, named;
    if (::fstat(fd, &made) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(made, named)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
    throw FileLockError(path, error == EWOULDBLOCK ? kCauseInTheWay : CauseOf(error));
  }
  return std::make_unique<PosixOutputFile>(path, fd);
}

class LinuxEnv final : public Env {
 public:
  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool IsReadOnly(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
  }

  bool MayWrite(const std::string& path) override {
    // Asked with the effective ids, as the kernel asks when the file is opened for writing:
    // the bits for this user and its groups, an access list and the mount all count.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    return errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY;
  }

  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    struct statvfs st;
    if (::statvfs(DirectoryOf(path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }

  std::optional<TrashCan> TrashCanOf(const std::string& path) override {
    return SystemTrashOf(path);
  }

  std::optional<unsigned> FileMode(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
  }

  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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
    if (fd < 0) throw FileOpenError(path, CauseOf(errno));
    struct stat st;
    std::string cause;
    if (!LockExclusive(fd)) {
      cause = errno == EWOULDBLOCK ? kCauseHeld : CauseOf(errno);
    } else if (::fstat(fd, &st) != 0) {
      cause = CauseOf(errno);
    } else if (S_ISDIR(st.st_mode)) {
      cause = kCauseDirectory;
    } else if (S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, 0) == 0) {
      return std::make_unique<PosixInputFile>(path, fd, static_cast<uint64_t>(st.st_size));
    }
    ::close(fd);
    throw FileOpenError(path, cause);
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode,
                                           bool onlyOverEmpty) override {
    // A file already under the name gives way to a new one rather than being
    // written in place, so that its other names (hard links), owner and mode
    // never reach what is written. It is removed only once its lock shows that
    // nobody holds it open: a file held open is never touched. No following a
    // symbolic link: the new file must not land in some other file.
    const int old = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (old >= 0) {
      struct stat st;
      const bool held = !LockExclusive(old);
      const bool regular = !held && ::fstat(old, &st) == 0 && S_ISREG(st.st_mode);
      const bool mayGo = regular && (!onlyOverEmpty || st.st_size == 0);
      const bool removed = mayGo && ::unlink(path.c_str()) == 0;
      const int error = errno;
      ::close(old);
      if (!removed) throw FileCreateError(path, mayGo ? CauseOf(error) : kCauseInTheWay);
    } else if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
      // A symbolic link, a directory, a device or socket under the name.
      throw FileCreateError(path, kCauseInTheWay);
    } else if (errno != ENOENT) {
      throw FileCreateError(path, CauseOf(errno));
    }
    // Readable too, so that the run can read back what the file holds; a file
    // this open creates is granted that whatever its mode.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw FileCreateError(path, CauseOf(errno));
    return LockedOutput(path, fd);
  }

  std::unique_ptr<OutputFile> CreateNewOutput(const std::string& path, unsigned mode) override {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno == EEXIST) return nullptr;
      throw FileCreateError(path, CauseOf(errno));
    }
    return LockedOutput(path, fd);
  }

  EntryKind KindOf(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::kNone;
    if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
    if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
    if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
    return EntryKind::kOther;
  }

  bool MayCreate(const std::string& path) override {
    // Asked as the kernel will ask when the file is created: with the
    // effective ids, so that root passes where the mode bits say no.
    if (::faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return false;
    }
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  }

  bool MayRename(const std::string& path) override {
    struct stat dir, entry;
    if (::stat(DirectoryOf(path).c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0 ||
        ::lstat(path.c_str(), &entry) != 0) {
      return true;
    }
    const uid_t me = ::geteuid();
    if (entry.st_uid == me || dir.st_uid == me) return true;
    // Root passes by its capability, which a container may have taken away.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, caps) != 0) return true;
    return (caps[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool DeleteFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool SetFileMode(const std::string& path, unsigned mode) override {
    // A link put under the name meanwhile must not pass the mode on to its target.
    return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0;
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system without the flag: look first. The run holds every name it
    // renames, so only a program that does not lock could slip a file in
    // between. (A hard link and an unlink would close that gap, but a stop
    // between the two would leave one file under both names, which no later
    // run could tell from a work name that reaches an input.)
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  Exchange ExchangeFiles(const std::string& a, const std::string& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
      return Exchange::kDone;
    }
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? Exchange::kUnsupported
                                                                     : Exchange::kFailed;
  }

  bool CopyAccess(const std::string& from, const std::string& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    // The group first: giving a file a group can clear bits that chmod then
    // sets. A runner outside that group cannot give it, and some file systems
    // keep no groups; the bits still follow.
    (void)::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
      // A file system that keeps one mode for every file (FAT, exFAT)
      // refuses the change; the copy then has the input's mode already.
      struct stat now;
      if (::stat(to.c_str(), &now) != 0 || (now.st_mode & 07777) != (st.st_mode & 07777)) {
        return false;
      }
    }
    return CopyAccessList(from, to);
  }

  std::string StoredSpelling(const std::string& path) override {
    std::string stored;
    size_t at = 0;
    while (at < path.size()) {
      const size_t end = std::min(path.find('/', at), path.size());
      const std::string name = path.substr(at, end - at);
      const std::string parent = stored;
      if (name.empty() || name == "." || name == "..") {
        stored += name;
      } else {
        struct stat there;
        if (::lstat((parent + name).c_str(), &there) != 0) return stored + path.substr(at);
        stored += StoredName(parent, name);
      }
      if (end < path.size()) stored += '/';
      at = end + 1;
    }
    return stored;
  }

  std::string ResolvedDirectoryOf(const std::string& path) override {
    const std::string dir = DirectoryOf(path);
    char resolved[PATH_MAX];
    return ::realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return IdentityFromStat(st);
  }

  // Opens path for reading (which fsync takes too) with flags and syncs it: 0, else the
  // failure's errno.
  static int SyncOpened(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
  }

  void SyncDirectoryOf(const std::string& path) override {
    std::string dir = DirectoryOf(path);
    if (dir == ".") {
      // "." would tell the user nothing.
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) dir = cwd;
    }
    const int error = SyncOpened(dir, O_DIRECTORY);
    if (error != 0) throw DirectoryWriteError(dir, CauseOf(error));
  }

  void SyncFileAt(const std::string& path) override {
    const int error = SyncOpened(path, O_NOFOLLOW);
    if (error != 0) throw FileWriteError(path, CauseOf(error));
  }

  LockOutcome AcquireLock(const std::string& lockPath, unsigned waitMs) override {
    return AcquireLockFile(lockPath, waitMs, {});
  }

  std::optional<std::string> FinalPath(const std::string& path) override {
    std::string current = path;
    const uid_t me = ::geteuid();
    // As many links as the system itself follows in one path.
    for (int hop = 0; hop < 40; ++hop) {
      // The link itself, held open, so that the one judged is the one read.
      const int fd = ::open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return current;
      struct stat st, dir;
      const bool link = ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
      if (!link) {
        ::close(fd);
        return current;
      }
      // Another user's link where others may write may have been put there to have this
      // process write where that user chooses.
      const bool trusted = st.st_uid == me || (::stat(DirectoryOf(current).c_str(), &dir) == 0 &&
                                               !OthersMayWriteIn(dir, me));
      char target[PATH_MAX];
      const ssize_t n = trusted ? ::readlinkat(fd, "", target, sizeof target) : -1;
      ::close(fd);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
      const std::string next(target, static_cast<size_t>(n));
      current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
    }
    return std::nullopt;
  }

 private:
  // The access control list beyond the permission bits, as the kernel keeps
  // it in an extended attribute. A file system without such lists has none
  // to carry over.
  static bool CopyAccessList(const std::string& from, const std::string& to) {
    static const char kAccessList[] = "system.posix_acl_access";
    std::vector<char> list(256);
    ssize_t size;
    while ((size = ::getxattr(from.c_str(), kAccessList, list.data(), list.size())) < 0 &&
           errno == ERANGE) {
      const ssize_t needed = ::getxattr(from.c_str(), kAccessList, nullptr, 0);
      if (needed < 0) return false;
      list.resize(static_cast<size_t>(needed) + 1);
    }
    if (size < 0) {
      if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
      // No list on the input: the copy must not keep one it inherited from
      // its directory, which may grant more.
      return ::removexattr(to.c_str(), kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP ||
             errno == EOPNOTSUPP;
    }
    return ::setxattr(to.c_str(), kAccessList, list.data(), static_cast<size_t>(size), 0) == 0;
  }
};

}  // namespace

LockOutcome AcquireLockFile(const std::string& lockPath, unsigned waitMs,
                            const std::function<void()>& afterOpen) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    // Read-only is enough for flock, and opens a lock file left by another user too. A
    // refusal here (permissions, a directory, a link or anything but a plain file under the
    // name) lasts: no waiting. O_NONBLOCK keeps a FIFO there from hanging the open.
    const int fd =
        ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return {};
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return {};
    }
    if (afterOpen) afterOpen();
    if (LockExclusive(fd)) {
      // The holder before may have removed the file after this open: then the lock is on a
      // file nobody else will find, and the next try takes the one under the name.
      struct stat named;
      if (::lstat(lockPath.c_str(), &named) == 0 && SameFile(opened, named)) {
        LockOutcome outcome;
        outcome.Lock = std::make_unique<PosixHeldLock>(lockPath, fd);
        return outcome;
      }
      // Whoever made the file under the name now holds it or is about to: try that one.
      ::close(fd);
      if (Clock::now() < deadline) continue;
    } else {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      if (!busy) return {};
    }
    if (Clock::now() >= deadline) {
      LockOutcome outcome;
      outcome.HeldByAnother = true;
      return outcome;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

Env& Env::Default() {
  static LinuxEnv env;
  return env;
}

PathRules NativePathRules() { return PathRules::kPosix; }

bool OwnedByCaller(const FileIdentity& id) { return id.Owner == ::geteuid(); }

std::string_view NativeLineEnd() { return "\n"; }
