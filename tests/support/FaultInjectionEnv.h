#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Env.h"

// The operations of the file layer that can fail, each counted on its own.
enum class FaultOp {
  kOpen,             // Env::OpenInput
  kCreate,           // Env::CreateOutput
  kRead,             // InputFile::Read
  kMap,              // InputFile::WithMapping
  kWrite,            // OutputFile::Append
  kSync,             // OutputFile::Sync, Env::SyncFileAt
  kClose,            // OutputFile::Close
  kRename,           // Env::RenameFile
  kDelete,           // Env::DeleteFile
  kSyncDir,          // Env::SyncDirectoryOf
  kSetMode,          // Env::SetFileMode
  kExchange,         // Env::ExchangeFiles (kShort: reports it unsupported)
  kRenameNoReplace,  // Env::RenameNoReplace
  kCopyAccess,       // Env::CopyAccess
  kFlush,            // OutputFile::SyncData, the background flush (on its own thread)
  kReadMapped,       // InputFile::ReadMapped, a piece of the copy read from the mapping (on a
                     // copy helper): fails as a fault on the mapped bytes does
  kReadWhole,        // Env::ReadWholeFile: fails as a file that cannot be read
  kLock,             // Env::AcquireLock: no lock, the lock file refused (kShort: held by
                     // another for the whole wait)
  kReadBack,         // OutputFile::ReadAt and OutputFile::WithMapping, a file read back
                     // through the handle that wrote it (kShort: a mapping finds the file
                     // cannot be mapped, a read delivers half)
};
inline constexpr size_t kFaultOpCount = 19;
const char* FaultOpName(FaultOp op);

// How an injected fault shows itself.
enum class FaultMode {
  // The operation fails as the real layer reports it (its exception, or false),
  // without reaching the wrapped layer; a failing Close still releases the file,
  // as close(2) does.
  kFail,
  // A read delivers half of what was asked (at least one byte); an Append
  // writes the first half and then fails, as on a disk that fills up; a
  // mapping finds the file cannot be mapped (the run reads it instead); an exchange
  // finds the file system cannot swap names; a create makes the file and
  // then cannot lock it (FileLockError, the file removed again). For the other
  // operations the same as kFail.
  kShort,
  // An exchange, a no-replace rename, a directory sync or a delete is made,
  // and then the process is sent SIGKILL, as a crash right after it (or the
  // signal set by SetKillSignal, as a user's request to end).
  kKillAfter,
};

// An Env that passes every call to another one, counts the calls by kind, makes
// chosen ones fail, and knows which of the files it handed out are still open.
class FaultInjectionEnv final : public Env {
 public:
  explicit FaultInjectionEnv(Env& base);
  ~FaultInjectionEnv() override;

  // Makes the nth call (counted from 1, over the life of this object) of op
  // misbehave. Several faults may be armed at once.
  void Inject(FaultOp op, int nth, FaultMode mode = FaultMode::kFail);
  // Calls act just before the nth call of op reaches the wrapped layer (or
  // fails), as another program acting at that moment would.
  void Before(FaultOp op, int nth, std::function<void()> act);
  // Calls act with the path just before each DeleteFile that no armed fault fails reaches the
  // wrapped layer, as another program acting on that file at that moment would; when act
  // returns true the removal is refused (false, the file kept), as a hold refuses it on Windows.
  void BeforeEachDelete(std::function<bool(const std::string& path)> act);
  // Makes every call of op from the nth on misbehave.
  void InjectFrom(FaultOp op, int nth, FaultMode mode = FaultMode::kFail);
  // Makes the first background flush (kFlush) that begins once the flushed
  // file has had its nth write (kWrite) fail. How many flushes a run makes
  // depends on the timing of its threads; that a flush begins after the file's
  // last write does not (writes to other files may still be under way then).
  void InjectFlushFailureAfterWrite(int nthWrite);
  // The signal kKillAfter sends; SIGKILL unless set.
  void SetKillSignal(int signal) { killSignal_ = signal; }
  int KillSignal() const { return killSignal_; }
  // Disarms every fault and sets all counts back to 0.
  void Reset();

  // Calls of op so far, the failed ones included.
  int Count(FaultOp op) const { return counts_[static_cast<size_t>(op)]; }
  // Armed faults that have fired.
  int FaultsFired() const { return fired_; }
  // The writes made to the flushed file before the last background flush
  // began (0 before any).
  int WritesBeforeLastFlush() const { return writesBeforeLastFlush_; }
  // The calls that change names or make them durable, in order, each as its
  // operation's name and its path(s): read and map (of an input file), create,
  // write, fsync and read-back (of an output file),
  // rename, rename-noreplace, exchange, delete and dirsync (of a directory).
  std::vector<std::string> Trace() const;
  // The traced call the calling thread is making, as Trace() words it: for an act given to
  // Before, the call it comes before. Trace().back() may already be another thread's call.
  // (Kept per thread id, not in a thread_local: MinGW runs a thread_local's destructor
  // after its storage is gone.)
  std::string CallUnderWay() const;
  // Paths of the files this object opened or created that are not closed yet.
  std::vector<std::string> OpenFiles() const;

  bool FileExists(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  std::optional<unsigned> FileMode(const std::string& path) override;
  std::optional<std::string> ReadWholeFile(const std::string& path) override;
  std::unique_ptr<InputFile> OpenInput(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode,
                                           bool onlyOverEmpty) override;
  // Counted and failed as a create.
  std::unique_ptr<OutputFile> CreateNewOutput(const std::string& path, unsigned mode) override;
  bool MayWrite(const std::string& path) override;
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override;
  std::optional<TrashCan> TrashCanOf(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  Exchange ExchangeFiles(const std::string& a, const std::string& b) override;
  bool CopyAccess(const std::string& from, const std::string& to) override;
  std::optional<FileIdentity> IdentityOf(const std::string& path) override;
  std::string ResolvedDirectoryOf(const std::string& path) override;
  std::string StoredSpelling(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool SetFileMode(const std::string& path, unsigned mode) override;
  void SyncDirectoryOf(const std::string& path) override;
  void SyncFileAt(const std::string& path) override;
  // Passed through; a held lock counts among OpenFiles() until released.
  LockOutcome AcquireLock(const std::string& lockPath, unsigned waitMs) override;
  // The waits asked of AcquireLock, in milliseconds, in order.
  const std::vector<unsigned>& LockWaits() const { return lockWaits_; }
  std::optional<std::string> FinalPath(const std::string& path) override;
  EntryKind KindOf(const std::string& path) override;
  bool MayCreate(const std::string& path) override;
  bool MayRename(const std::string& path) override;

  // Internal to the file wrappers: counts a call of op and returns the fault
  // armed for it, if any.
  // Safe to call from the flusher's thread. fileWrites: for a flush, the
  // writes made to the file it flushes.
  const FaultMode* Next(FaultOp op, int fileWrites = 0);
  void Record(FaultOp op, const std::string& what);
  void Opened(const void* file, const std::string& path);
  void Closed(const void* file);

 private:
  struct Fault {
    FaultOp Op;
    int Nth;
    FaultMode Mode;
    bool Onwards;
  };

  Env& base_;
  std::vector<std::tuple<FaultOp, int, std::function<void()>>> before_;
  std::function<bool(const std::string&)> beforeDelete_;
  // Guards the counts, faults, trace and open files: helper threads (the flusher, the
  // hashing, the read-back) open, close and call through this object too.
  mutable std::mutex mutex_;
  std::array<int, kFaultOpCount> counts_{};
  std::vector<Fault> faults_;
  int flushFailureAfterWrite_ = 0;  // 0: none armed
  int writesBeforeLastFlush_ = 0;
  int fired_ = 0;
  int killSignal_ = 9;  // SIGKILL, without the header here
  std::vector<std::pair<const void*, std::string>> open_;
  std::vector<std::string> trace_;
  std::map<std::thread::id, std::string> underWay_;  // each thread's last traced call
  std::vector<unsigned> lockWaits_;
};

// Descriptors and mappings of this process that refer to files under dir, as
// /proc/self lists them: what a run must not leave behind.
std::vector<std::string> ProcessHandlesUnder(const std::string& dir);
