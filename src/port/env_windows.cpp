// The file layer on Windows. "Not shared" is the system's own share mode 0
// here: no other handle to the file can be opened while ours is, by any
// program, and ours cannot be opened while another handle exists. So a file
// this process holds is renamed through its own handle (opened with DELETE
// access), since a rename by path would have to open it a second time.

#include "CaseFolding.h"
#include "api_windows.h"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "MappedReadGuard.h"
#include "PathText.h"
#include "Trash.h"

namespace {

constexpr DWORD kShareNone = 0;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a DWORD count; larger requests go in pieces.
constexpr size_t kMaxPiece = 1u << 30;

// The cause of the last failure in the user's words, for the errors the user
// can act on; the same texts as on POSIX.
std::string LastCause() {
  switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kCauseNoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return kCausePermission;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return kCauseIo;
    default:
      return "";
  }
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Get() const { return h_; }
  // Hands the handle over to the caller.
  HANDLE Release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  // Closes the handle; false when the system reports a failure.
  bool Reset() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || h == nullptr || ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// Opens path as CreateFileW does; an invalid handle when the name cannot be
// converted or the system refuses.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const std::optional<std::wstring> wide = WidePath(path);
  if (!wide) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(wide->c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The attributes of the entry itself (a link not followed), or nothing.
std::optional<DWORD> OwnAttributes(const std::string& path) {
  const std::optional<std::wstring> wide = WidePath(path);
  if (!wide) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

// The attributes of what path names, a symbolic link followed to its target.
std::optional<DWORD> Attributes(const std::string& path) {
  const std::optional<DWORD> own = OwnAttributes(path);
  if (!own || (*own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return own;
  // Reading attributes is no access that share modes govern, so a file held
  // not shared answers too.
  Handle h(Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

bool IsDiskFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<uint64_t> SizeOf(HANDLE h) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
int64_t UnixNanoseconds(const FILETIME& t) {
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kTicksFrom1601To1970) * 100;
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  FileIdentity id;
  id.Device = info.dwVolumeSerialNumber;
  id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.ModifiedNs = UnixNanoseconds(info.ftLastWriteTime);
  // Windows keeps no status change time.
  id.ChangedNs = id.ModifiedNs;
  return id;
}

// The kernel's own form of a path ("\??\C:\dir\name"), which a rename
// through a handle takes.
std::optional<std::wstring> NtPath(const std::string& path) {
  const std::optional<std::wstring> wide = WidePath(path);
  if (!wide) return std::nullopt;
  const std::optional<std::wstring> absolute = FullPathW(*wide);
  if (!absolute) return std::nullopt;
  const std::wstring& full = *absolute;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
    return L"\\??\\" + full.substr(4);
  }
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Gives the file held by h the name to; replace says whether a file there
// may be replaced. False when the system refuses; nothing changes then.
bool RenameHeld(HANDLE h, const std::string& to, bool replace) {
  const std::optional<std::wstring> target = NtPath(to);
  if (!target) return false;
  const size_t nameBytes = target->size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(target->begin(), target->end(), info->FileName);
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) !=
         0;
}

// The files this process holds, by the name each has now: a rename of one of
// them goes through its handle.
class HeldFiles {
 public:
  void Add(const std::string& path, HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    byName_[path] = h;
  }
  void Remove(HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(byName_, [h](const auto& entry) { return entry.second == h; });
  }
  bool Holds(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return byName_.contains(path);
  }
  // Renames from through its handle when this process holds it; nothing when
  // it does not (the caller renames by path then).
  std::optional<bool> Rename(const std::string& from, const std::string& to, bool replace) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = byName_.find(from);
    if (it == byName_.end()) return std::nullopt;
    const HANDLE h = it->second;
    if (!RenameHeld(h, to, replace)) return false;
    byName_.erase(it);
    byName_[to] = h;
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, HANDLE> byName_;
};

HeldFiles& Held() {
  static HeldFiles held;
  return held;
}

// Reads up to n bytes; nothing when the system reports a failure.
std::optional<size_t> ReadSome(HANDLE h, void* buffer, size_t n) {
  DWORD got = 0;
  if (!::ReadFile(h, buffer, static_cast<DWORD>(std::min(n, kMaxPiece)), &got, nullptr)) {
    return std::nullopt;
  }
  return got;
}

// Reads up to n bytes at offset; fewer only at the end of the file. A read at
// an offset moves a synchronous handle's position, so it is put back: reads
// and writes without an offset go on where they were.
size_t ReadAtKeepingPosition(HANDLE h, const std::string& path, uint64_t offset, void* buffer,
                             size_t n) {
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) throw FileReadError(path);
  auto* p = static_cast<char*>(buffer);
  size_t have = 0;
  while (have < n) {
    OVERLAPPED at{};
    const uint64_t where = offset + have;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    if (!::ReadFile(h, p + have, static_cast<DWORD>(std::min(n - have, kMaxPiece)), &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw FileReadError(path, LastCause());
    }
    if (got == 0) break;
    have += got;
  }
  if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) throw FileReadError(path);
  return have;
}

// The first size bytes of the file held by h as one read-only view, or
// nullptr when they cannot be mapped.
const uint8_t* MapReadOnly(HANDLE h, uint64_t size) {
  if (size > static_cast<uint64_t>(SIZE_T(-1))) return nullptr;
  Handle mapping(::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.Valid()) return nullptr;
  // The view keeps the mapping object alive on its own.
  return static_cast<const uint8_t*>(
      ::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)));
}

class WindowsInputFile final : public InputFile {
 public:
  WindowsInputFile(std::string path, HANDLE h, uint64_t size)
      : path_(std::move(path)), file_(h), size_(size) {
    Held().Add(path_, h);
  }
  ~WindowsInputFile() override { Close(); }

  uint64_t Size() const override { return size_; }

  size_t Read(void* buffer, size_t n) override {
    const std::optional<size_t> got = ReadSome(file_.Get(), buffer, n);
    if (!got) throw FileReadError(path_, LastCause());
    return *got;
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return ReadAtKeepingPosition(file_.Get(), path_, offset, buffer, n);
  }

  void WithMapping(const std::function<void(const uint8_t*)>& body) override {
    if (view_ != nullptr) {  // within another call's body: its view
      ReadMapped([&] { body(view_); });
      return;
    }
    const uint8_t* view = size_ == 0 ? nullptr : MapReadOnly(file_.Get(), size_);
    if (view == nullptr) {
      body(nullptr);
      return;
    }
    view_ = view;
    struct Unmap {
      WindowsInputFile& File;
      ~Unmap() {
        ::UnmapViewOfFile(File.view_);
        File.view_ = nullptr;
      }
    } unmap{*this};
    ReadMapped([&] { body(view); });
  }

  void ReadMapped(const std::function<void()>& read) override {
    // Held not shared, and mapped, the file cannot shrink through Windows;
    // what remains is a failing medium (or, under Wine, a host program).
    if (!RunGuardingMappedReads(view_, size_, read)) {
      throw FileReadError(path_, Identity().Size < size_ ? kCauseShrank : kCauseIo);
    }
  }

  FileIdentity Identity() const override {
    const std::optional<FileIdentity> id = IdentityOfHandle(file_.Get());
    if (!id) throw FileReadError(path_);
    return *id;
  }

  // Windows offers no way to drop one file's cached pages.
  void DropCachedPages() override {}

  void Close() override {
    if (!file_.Valid()) return;
    Held().Remove(file_.Get());
    file_.Reset();
  }

 private:
  std::string path_;
  Handle file_;
  uint64_t size_;
  const uint8_t* view_ = nullptr;  // while WithMapping runs
};

class WindowsOutputFile final : public OutputFile {
 public:
  WindowsOutputFile(std::string path, HANDLE h) : path_(std::move(path)), file_(h) {
    Held().Add(path_, h);
  }
  ~WindowsOutputFile() override {
    if (file_.Valid()) Held().Remove(file_.Get());
  }

  void Append(const void* data, size_t n) override {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      DWORD put = 0;
      if (!::WriteFile(file_.Get(), p, static_cast<DWORD>(std::min(n, kMaxPiece)), &put, nullptr)) {
        throw FileWriteError(path_, LastCause());
      }
      if (put == 0) throw FileWriteError(path_, kCauseNoSpace);
      p += put;
      n -= put;
    }
  }

  void Sync() override {
    if (!::FlushFileBuffers(file_.Get())) throw FileWriteError(path_, LastCause());
  }

  // Windows flushes data and metadata in one call. The handle is synchronous,
  // so the system orders this flush with a write on another thread.
  void SyncData() override { Sync(); }

  FileIdentity Identity() const override {
    const std::optional<FileIdentity> id = IdentityOfHandle(file_.Get());
    if (!id) throw FileWriteError(path_, LastCause());
    return *id;
  }

  // Append writes at the handle's position, which the read puts back.
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return ReadAtKeepingPosition(file_.Get(), path_, offset, buffer, n);
  }

  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    const std::optional<uint64_t> size = SizeOf(file_.Get());
    if (!size) throw FileReadError(path_, LastCause());
    const uint8_t* view = *size == 0 ? nullptr : MapReadOnly(file_.Get(), *size);
    if (view == nullptr) {
      body(nullptr, 0);
      return;
    }
    view_ = view;
    viewSize_ = static_cast<size_t>(*size);
    struct Unmap {
      WindowsOutputFile& File;
      ~Unmap() {
        ::UnmapViewOfFile(File.view_);
        File.view_ = nullptr;
        File.viewSize_ = 0;
      }
    } unmap{*this};
    ReadMapped([&] { body(view, *size); });
  }

  void ReadMapped(const std::function<void()>& read) override {
    // Held not shared, the file changes through nobody else; what remains is a
    // failing medium (or, under Wine, a host program).
    if (!RunGuardingMappedReads(view_, viewSize_, read)) {
      const std::optional<uint64_t> now = SizeOf(file_.Get());
      throw FileReadError(path_, now && *now < viewSize_ ? kCauseShrank : kCauseIo);
    }
  }

  void Close() override {
    if (!file_.Valid()) return;
    Held().Remove(file_.Get());
    if (!file_.Reset()) throw FileWriteError(path_, LastCause());
  }

 private:
  std::string path_;
  Handle file_;
  const uint8_t* view_ = nullptr;  // while WithMapping runs
  size_t viewSize_ = 0;
};

// An indexer or a virus scanner often opens a file for a moment without
// letting others delete or rename it. A removal or a rename by path refused
// for that is tried again, as the system's own tools do: after waits that
// grow, for about two seconds in all.
constexpr auto kWaitForOthers = std::chrono::milliseconds(2000);
// An input that cannot be opened at the start of a run is waited for less: the user waits.
constexpr auto kWaitToOpen = std::chrono::milliseconds(1000);
constexpr auto kFirstPause = std::chrono::milliseconds(10);
constexpr auto kLongestPause = std::chrono::milliseconds(250);

std::atomic<unsigned> waitsForOthers{0};

// What one try at removing or renaming a file came to.
enum class Try { kDone, kForNow, kForGood, kGone };

// Why the system refused a removal or a rename of the file at path with
// error. For now: another program holds the file, or is deleting it (a file
// whose deletion is pending cannot even be looked at). For good: a
// directory, an access list that denies deleting the file, any other error.
// Gone: nothing is under the name.
Try WhyRefused(const std::wstring& path, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Try::kForNow;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD lookError = ::GetLastError();
    if (lookError == ERROR_FILE_NOT_FOUND || lookError == ERROR_PATH_NOT_FOUND) return Try::kGone;
    return error == ERROR_ACCESS_DENIED && lookError == ERROR_ACCESS_DENIED ? Try::kForNow
                                                                            : Try::kForGood;
  }
  if (error != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Try::kForGood;
  }
  // A file this process may not open for deleting stays refused; one it may
  // is kept by another program's handle (a mapped view, say).
  Handle h(::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h.Valid() || ::GetLastError() == ERROR_SHARING_VIOLATION ? Try::kForNow : Try::kForGood;
}

// Runs attempt until it is done, or refused for good, or the waits for
// another program are over (at once when wait is false); true when done. A
// file gone after a refusal counts as goneMeans.
template <typename Attempt>
bool TryWhileHeldByOthers(bool wait, bool goneMeans, std::chrono::milliseconds longest,
                          Attempt attempt) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + longest;
  auto pause = kFirstPause;
  for (bool first = true;; first = false) {
    const Try outcome = attempt();
    if (outcome == Try::kDone) return true;
    if (outcome == Try::kGone) return !first && goneMeans;
    const Clock::time_point now = Clock::now();
    if (outcome == Try::kForGood || !wait || now >= deadline) return false;
    ++waitsForOthers;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

// One try at deleting the file at path. The system refuses to delete a
// read-only file, so the attribute is cleared first, and put back when the
// try fails: the file stays as it was.
Try DeleteOnce(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WhyRefused(path, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Try::kForGood;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    DWORD cleared = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
    // An attribute that cannot be cleared refuses the removal for good.
    if (!::SetFileAttributesW(path.c_str(), cleared)) return Try::kForGood;
  }
  if (::DeleteFileW(path.c_str())) return Try::kDone;
  const DWORD error = ::GetLastError();
  if (readOnly) ::SetFileAttributesW(path.c_str(), attributes);
  return WhyRefused(path, error);
}

// One try at renaming the file at from by path, written through: the call
// returns once the new name is on the disk. A read-only file or a directory
// under to refuses a replacing rename for good.
Try RenameOnce(const std::wstring& from, const std::wstring& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return Try::kDone;
  const DWORD error = ::GetLastError();
  const DWORD there = ::GetFileAttributesW(to.c_str());
  if (error == ERROR_ACCESS_DENIED && there != INVALID_FILE_ATTRIBUTES &&
      (there & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Try::kForGood;
  }
  return WhyRefused(from, error);
}

// Removes the file held by h, opened with DELETE access and not shared. A
// read-only attribute is cleared first through the same handle, since the
// system refuses to delete a read-only file.
bool DeleteHeld(HANDLE h) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO cleared{};
    cleared.FileAttributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &cleared, sizeof cleared)) return false;
  }
  // Its one member is named DeleteFile, which the system's headers rename.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// The lock a companion file stands for: held open, not shared, and deleted
// by the system when the handle closes, also when the holder dies.
class WindowsHeldLock final : public HeldLock {
 public:
  explicit WindowsHeldLock(HANDLE h) : file_(h) {}

 private:
  Handle file_;
};

// Whether the security of the file at path grants this process's token the access asked;
// true where that cannot be told (no list to read, a token that cannot be had).
bool AccessGranted(const std::string& path, DWORD wanted) {
  const std::optional<std::wstring> wide = WidePath(path);
  if (!wide) return true;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetFileSecurityW(wide->c_str(), what, nullptr, 0, &needed);
  if (needed == 0) return true;
  std::vector<BYTE> descriptor(needed);
  if (!::GetFileSecurityW(wide->c_str(), what, descriptor.data(), needed, &needed)) return true;
  HANDLE process = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process)) {
    return true;
  }
  Handle own(process);
  HANDLE impersonation = nullptr;
  if (!::DuplicateToken(own.Get(), SecurityImpersonation, &impersonation)) return true;
  Handle token(impersonation);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  DWORD access = wanted;
  ::MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  if (!::AccessCheck(descriptor.data(), token.Get(), access, &mapping, &privileges,
                     &privilegesSize, &granted, &allowed)) {
    return true;
  }
  return allowed != FALSE;
}

class WindowsEnv final : public Env {
 public:
  bool FileExists(const std::string& path) override {
    const std::optional<DWORD> attributes = Attributes(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // The read-only attribute. On a directory the system keeps no one from
  // adding files, so a directory is never read-only here.
  bool IsReadOnly(const std::string& path) override {
    const std::optional<DWORD> attributes = Attributes(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (*attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }

  // The read-only attribute, then what the file's access list grants this process's token.
  bool MayWrite(const std::string& path) override {
    const std::optional<DWORD> attributes = Attributes(path);
    if (!attributes) return true;
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (*attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return false;
    }
    return AccessGranted(path, FILE_GENERIC_WRITE);
  }

  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    std::string dir = DirectoryOf(path);
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    const std::optional<std::wstring> wide = WidePath(dir);
    ULARGE_INTEGER available;
    if (!wide || !::GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) {
      return std::nullopt;
    }
    return available.QuadPart;
  }

  std::optional<TrashCan> TrashCanOf(const std::string& path) override {
    return SystemTrashOf(path);
  }

  // Windows keeps no permission bits: a file is 0666, or 0444 with the
  // read-only attribute; a directory 0777.
  std::optional<unsigned> FileMode(const std::string& path) override {
    const std::optional<DWORD> attributes = Attributes(path);
    if (!attributes) return std::nullopt;
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0777u;
    return (*attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
  }

  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    // A link (a reparse point that names another entry) is opened itself, and refused, rather
    // than followed. Other reparse points (a cloud file's placeholder, a deduplicated file)
    // are files in their own right, opened again to be read as the system gives them.
    Handle own(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!own.Valid() ||
        !::GetFileInformationByHandleEx(own.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return std::nullopt;
    }
    const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse && IsReparseTagNameSurrogate(tag.ReparseTag)) return std::nullopt;
    Handle again(reparse ? Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING)
                         : INVALID_HANDLE_VALUE);
    const HANDLE h = reparse ? again.Get() : own.Get();
    if (h == INVALID_HANDLE_VALUE || !IsDiskFile(h)) return std::nullopt;
    std::string content;
    char chunk[65536];
    for (;;) {
      const std::optional<size_t> got = ReadSome(h, chunk, sizeof chunk);
      if (!got) return std::nullopt;
      if (*got == 0) return content;
      content.append(chunk, *got);
    }
  }

  // An input another program holds for a moment (an indexer, a virus scanner, an editor that
  // just saved it) is tried again for about a second, as a removal is; one this process holds
  // itself is not waited for.
  std::unique_ptr<InputFile> OpenInput(const std::string& path) override {
    HANDLE opened = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    TryWhileHeldByOthers(!Held().Holds(path), false, kWaitToOpen, [&] {
      opened = Open(path, GENERIC_READ | DELETE, kShareNone, OPEN_EXISTING);
      if (opened != INVALID_HANDLE_VALUE) return Try::kDone;
      error = ::GetLastError();
      return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Try::kForNow
                                                                               : Try::kForGood;
    });
    Handle h(opened);
    if (!h.Valid()) {
      const std::optional<DWORD> attributes = Attributes(path);
      if (attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw FileOpenError(path, kCauseDirectory);
      }
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        throw FileOpenError(path, kCauseHeld);
      }
      ::SetLastError(error);
      throw FileOpenError(path, LastCause());
    }
    if (!IsDiskFile(h.Get())) throw FileOpenError(path);
    const std::optional<uint64_t> size = SizeOf(h.Get());
    if (!size) throw FileOpenError(path);
    return std::make_unique<WindowsInputFile>(path, h.Release(), *size);
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode,
                                           bool onlyOverEmpty) override {
    // A file already under the name gives way to a new one. It is deleted only
    // through a handle held not shared, so a file that anybody holds open is
    // never touched. A reparse point (symbolic link, junction) under the name
    // is refused: the new file must not land in some other file.
    {
      Handle old(Open(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareNone,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
      if (old.Valid()) {
        BY_HANDLE_FILE_INFORMATION info;
        const bool removed =
            ::GetFileInformationByHandle(old.Get(), &info) &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0 &&
            ::GetFileType(old.Get()) == FILE_TYPE_DISK &&
            (!onlyOverEmpty || (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0)) &&
            DeleteHeld(old.Get());
        if (!old.Reset() || !removed) throw FileCreateError(path, kCauseInTheWay);
      } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
          throw FileCreateError(path, kCauseInTheWay);
        }
        if (error != ERROR_FILE_NOT_FOUND) throw FileCreateError(path, LastCause());
      }
    }
    const DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // Readable too, so that the run can read back what the file holds.
    Handle h(Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareNone, CREATE_NEW, attributes));
    if (!h.Valid()) throw FileCreateError(path, LastCause());
    return std::make_unique<WindowsOutputFile>(path, h.Release());
  }

  std::unique_ptr<OutputFile> CreateNewOutput(const std::string& path, unsigned mode) override {
    const DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    Handle h(Open(path, GENERIC_WRITE | DELETE, kShareNone, CREATE_NEW,
                  attributes | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.Valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return nullptr;
      ::SetLastError(error);
      throw FileCreateError(path, LastCause());
    }
    return std::make_unique<WindowsOutputFile>(path, h.Release());
  }

  EntryKind KindOf(const std::string& path) override {
    const std::optional<DWORD> attributes = OwnAttributes(path);
    if (!attributes) return EntryKind::kNone;
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
    return EntryKind::kRegular;
  }

  // A directory's access control list decides, and only creating a file
  // would tell for certain: not foreseen here.
  bool MayCreate(const std::string&) override { return true; }

  // No directory of Windows reserves renaming to a file's owner; what a list
  // denies shows only when trying.
  bool MayRename(const std::string&) override { return true; }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return Rename(from, to, true);
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return Rename(from, to, false);
  }

  // Windows has no atomic swap of two names (ReplaceFileW renames in steps
  // and may leave the backup name behind); the caller renames in steps.
  Exchange ExchangeFiles(const std::string&, const std::string&) override {
    return Exchange::kUnsupported;
  }

  // The access control list, then the read-only attribute (setting a list
  // may touch the attributes). An input on a file system without lists (FAT)
  // has none to give.
  bool CopyAccess(const std::string& from, const std::string& to) override {
    const std::optional<DWORD> source = Attributes(from);
    const std::optional<std::wstring> wideFrom = WidePath(from);
    const std::optional<std::wstring> wideTo = WidePath(to);
    if (!source || !wideFrom || !wideTo) return false;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read =
        ::GetNamedSecurityInfoW(wideFrom->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &list, nullptr, &descriptor);
    if (read == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      ::GetSecurityDescriptorControl(descriptor, &control, &revision);
      // A list that inherits from the directory keeps doing so: the system
      // adds the directory's inheritable entries to the ones set here.
      const SECURITY_INFORMATION what =
          DACL_SECURITY_INFORMATION |
          ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION);
      std::wstring target = *wideTo;
      const DWORD written = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, what, nullptr,
                                                    nullptr, list, nullptr);
      ::LocalFree(descriptor);
      if (written != ERROR_SUCCESS) return false;
    } else if (read != ERROR_NOT_SUPPORTED && read != ERROR_INVALID_FUNCTION) {
      return false;
    }
    // Hidden and system as the input has them, as the mode is on POSIX. The archive attribute
    // stays as the system set it on the new file: its content is new, and a backup that goes
    // by the attribute must not pass it over.
    constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const std::optional<DWORD> made = Attributes(to);
    if (!made) return false;
    DWORD wanted = (*made & ~kCarried) | (*source & kCarried);
    if (wanted != *made) {
      if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
      if (!::SetFileAttributesW(wideTo->c_str(), wanted)) return false;
    }
    return SetFileMode(to, (*source & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666);
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    Handle h(
        Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!h.Valid()) return std::nullopt;
    return IdentityOfHandle(h.Get());
  }

  // A file this process holds itself is not waited for: its handle closes
  // only when the caller closes it (and the caller then tries again).
  bool DeleteFile(const std::string& path) override {
    const std::optional<std::wstring> wide = WidePath(path);
    if (!wide) return false;
    return TryWhileHeldByOthers(!Held().Holds(path), true, kWaitForOthers,
                                [&] { return DeleteOnce(*wide); });
  }

  // Only the write bits count: none of them is the read-only attribute.
  bool SetFileMode(const std::string& path, unsigned mode) override {
    const std::optional<std::wstring> wide = WidePath(path);
    if (!wide) return false;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    DWORD wanted = (mode & 0222) == 0 ? attributes | FILE_ATTRIBUTE_READONLY
                                      : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (wanted == attributes) return true;
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(wide->c_str(), wanted) != 0;
  }

  // The renames were written through (MOVEFILE_WRITE_THROUGH); flushing the
  // directory as well is what NTFS offers for a handle with write access. A
  // file system that cannot flush a directory (access denied, no such
  // function) has nothing more to give, and that is no failure here; a
  // missing directory is.
  void SyncDirectoryOf(const std::string& path) override {
    std::string dir = DirectoryOf(path);
    if (dir == ".") {
      // "." would tell the user nothing.
      wchar_t cwd[MAX_PATH + 1];
      const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, cwd);
      if (n > 0 && n <= MAX_PATH) dir = NarrowFromWideString(cwd);
    }
    const std::optional<DWORD> attributes = Attributes(dir);
    if (!attributes || (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw DirectoryWriteError(dir);
    }
    Handle h(Open(dir, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS));
    if (!h.Valid()) return;
    if (!::FlushFileBuffers(h.Get())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION &&
          error != ERROR_NOT_SUPPORTED) {
        throw DirectoryWriteError(dir);
      }
    }
  }

  void SyncFileAt(const std::string& path) override {
    // A flush needs a handle that may write.
    Handle h(Open(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, 0));
    if (!h.Valid()) throw FileWriteError(path, LastCause());
    if (!::FlushFileBuffers(h.Get())) throw FileWriteError(path, LastCause());
  }

  LockOutcome AcquireLock(const std::string& lockPath, unsigned waitMs) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(500);
    // Access denied while no file is under the name is the directory refusing a new file.
    // Counted twice in a row, since the holder before may have let go just between.
    int deniedWithoutFile = 0;
    for (;;) {
      // A directory or a reparse point under the name is refused before the
      // open, whose delete-on-close would otherwise remove it.
      const std::optional<DWORD> own = OwnAttributes(lockPath);
      if (own && (*own & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return {};
      }
      Handle h(
          Open(lockPath, GENERIC_READ | DELETE, kShareNone, OPEN_ALWAYS,
               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT));
      if (h.Valid()) {
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileInformationByHandle(h.Get(), &info) &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0) {
          LockOutcome outcome;
          outcome.Lock = std::make_unique<WindowsHeldLock>(h.Release());
          return outcome;
        }
        // Put there between the look and the open: keep it.
        FILE_DISPOSITION_INFO keep{FALSE};
        ::SetFileInformationByHandle(h.Get(), FileDispositionInfo, &keep, sizeof keep);
        return {};
      }
      // Held by another; or, access denied, still being deleted by the one before (a file
      // whose deletion is pending cannot even be looked at). A file that can be looked at
      // refuses for good (its read-only attribute, its access list), and so does a directory
      // that refuses a new file.
      const DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED) {
        const std::optional<std::wstring> wide = WidePath(lockPath);
        const bool visible = wide && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
        const DWORD lookError = ::GetLastError();
        if (visible) return {};
        if (lookError == ERROR_FILE_NOT_FOUND) {
          if (++deniedWithoutFile == 2) return {};
          continue;
        }
        if (lookError != ERROR_ACCESS_DENIED) return {};
      } else if (error != ERROR_SHARING_VIOLATION) {
        return {};
      }
      deniedWithoutFile = 0;
      if (Clock::now() >= deadline) {
        LockOutcome outcome;
        outcome.HeldByAnother = true;
        return outcome;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
  }

  // A symbolic link is resolved by opening what it names. A link whose target
  // does not exist yet cannot be read that way (the target is kept in the
  // reparse data only), so it gives nothing, and the caller writes nothing.
  // Share modes hold for a file however its name is spelled, so the text of
  // the directory is enough here.
  std::string ResolvedDirectoryOf(const std::string& path) override { return DirectoryOf(path); }

  // Windows file systems fold case everywhere: the last component is given
  // the spelling its directory lists, so that a rename keeps the name as
  // stored whatever case was typed. Directories keep the case given; no
  // file operation here depends on it.
  std::string StoredSpelling(const std::string& path) override {
    const std::string base = BaseNameOf(path);
    if (base.empty() || base == "." || base == ".." ||
        base.find_first_of("*?") != std::string::npos) {
      return path;
    }
    const std::optional<std::wstring> wide = WidePath(path);
    if (!wide) return path;
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW(wide->c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return path;
    ::FindClose(h);
    const std::string listed = NarrowFromWideString(found.cFileName);
    // Only a spelling of the same name, never the short 8.3 alias.
    if (!EqualFoldingCase(listed, base)) return path;
    return path.substr(0, path.size() - base.size()) + listed;
  }

  std::optional<std::string> FinalPath(const std::string& path) override {
    const std::optional<DWORD> own = OwnAttributes(path);
    if (!own || (*own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
    Handle h(
        Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!h.Valid()) return std::nullopt;
    const DWORD needed = ::GetFinalPathNameByHandleW(h.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) return std::nullopt;
    std::wstring final(needed, L'\0');
    const DWORD n =
        ::GetFinalPathNameByHandleW(h.Get(), final.data(), needed, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= needed) return std::nullopt;
    final.resize(n);
    // The system's answer starts with \\?\ (or \\?\UNC\ for a network path).
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      final = L"\\\\" + final.substr(8);
    } else if (final.rfind(L"\\\\?\\", 0) == 0) {
      final = final.substr(4);
    }
    return NarrowFromWideString(final.c_str());
  }

 private:
  // A file this process holds is renamed through its handle (no other
  // program can hold it); any other by path, waiting for another program
  // that holds it or the file under to.
  static bool Rename(const std::string& from, const std::string& to, bool replace) {
    if (const std::optional<bool> held = Held().Rename(from, to, replace)) return *held;
    const std::optional<std::wstring> source = WidePath(from);
    const std::optional<std::wstring> target = WidePath(to);
    if (!source || !target) return false;
    return TryWhileHeldByOthers(!Held().Holds(to), false, kWaitForOthers,
                                [&] { return RenameOnce(*source, *target, replace); });
  }
};

}  // namespace

unsigned WaitsForOtherPrograms() { return waitsForOthers.load(); }

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

PathRules NativePathRules() { return PathRules::kWindows; }

// A folder of the user's own on Windows keeps out other users' files by its access list.
bool OwnedByCaller(const FileIdentity&) { return true; }

std::string_view NativeLineEnd() { return "\r\n"; }
