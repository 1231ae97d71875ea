/*
 * Stands between a program and the real file layer: calls go on to the wrapped Env, while chosen
 * ones are counted, traced or made to go wrong on the way. The files and locks handed out are
 * wrapped too, and their wrappers report back to the FaultInjectionEnv that made them, so it must
 * outlive them. A traced operation calls Record first and then Next, which counts the call, runs
 * the acts due before it and returns the armed fault or null. The operation itself turns that
 * fault into an exception, a refusal, a short result or a signal. Counts, trace and open list are
 * shared by the threads of a run under one mutex.
 */
#include "support/FaultInjectionEnv.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "Exception.h"
#ifdef _WIN32
#include "support/TestPlatform.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// These words are what Trace() and CallUnderWay() begin with, so changing one changes what their
// readers must match. The switch has no default, which lets a compiler warn of an enumerator
// without a name.
const char* FaultOpName(FaultOp op) {
  switch (op) {
    case FaultOp::kOpen:
      return "open";
    case FaultOp::kCreate:
      return "create";
    case FaultOp::kRead:
      return "read";
    case FaultOp::kMap:
      return "map";
    case FaultOp::kWrite:
      return "write";
    case FaultOp::kSync:
      return "fsync";
    case FaultOp::kClose:
      return "close";
    case FaultOp::kRename:
      return "rename";
    case FaultOp::kDelete:
      return "delete";
    case FaultOp::kSyncDir:
      return "dirsync";
    case FaultOp::kSetMode:
      return "chmod";
    case FaultOp::kExchange:
      return "exchange";
    case FaultOp::kRenameNoReplace:
      return "rename-noreplace";
    case FaultOp::kCopyAccess:
      return "copy-access";
    case FaultOp::kFlush:
      return "fdatasync";
    case FaultOp::kReadMapped:
      return "read-mapped";
    case FaultOp::kReadWhole:
      return "read-whole";
    case FaultOp::kLock:
      return "lock";
    case FaultOp::kReadBack:
      return "read-back";
  }
  return "?";
}

namespace {

// Lets the operation happen, then sends the process its kill signal, for kKillAfter.
template <class Result>
Result ThenKill(int signal, Result result) {
#ifdef _WIN32
  // The operation has already been made here, because the caller writes it as an argument and
  // arguments are evaluated before the body runs. SIGKILL ends the process at this point; a signal
  // the process handles or ignores lets the result go back as usual.
  KillThisProcess(signal);
#else
  ::kill(::getpid(), signal);
#endif
  return result;
}

class FaultInputFile final : public InputFile {
 public:
  FaultInputFile(FaultInjectionEnv& env, std::unique_ptr<InputFile> base, std::string path)
      : env_(env), base_(std::move(base)), path_(std::move(path)) {
    // The wrapper's own address is the key of its entry, so two handles on one path stay apart.
    env_.Opened(this, path_);
  }
  // Also reached after Close, when the entry is already gone and the call does nothing.
  ~FaultInputFile() override { env_.Closed(this); }

  uint64_t Size() const override { return base_->Size(); }

  size_t Read(void* buffer, size_t n) override {
    env_.Record(FaultOp::kRead, path_);
    if (const FaultMode* fault = env_.Next(FaultOp::kRead)) {
      // A short read asks for at least one byte, which a buffer of no bytes could not take, so a
      // read of 0 fails instead.
      if (*fault == FaultMode::kFail || n == 0) throw FileReadError(path_);
      // Half rounded down, but never 0, which could pass for the end of the file: 5 asks for 2,
      // and 1 still asks for 1.
      return base_->Read(buffer, std::max<size_t>(1, n / 2));
    }
    return base_->Read(buffer, n);
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    env_.Record(FaultOp::kRead, path_);
    if (const FaultMode* fault = env_.Next(FaultOp::kRead)) {
      if (*fault == FaultMode::kFail || n == 0) throw FileReadError(path_);
      return base_->ReadAt(offset, buffer, std::max<size_t>(1, n / 2));
    }
    return base_->ReadAt(offset, buffer, n);
  }

  void WithMapping(const std::function<void(const uint8_t*)>& body) override {
    env_.Record(FaultOp::kMap, path_);
    if (const FaultMode* fault = env_.Next(FaultOp::kMap)) {
      if (*fault == FaultMode::kFail) throw FileReadError(path_);
      // A null pointer tells body that there is no mapping; the wrapped file is not touched.
      body(nullptr);
      return;
    }
    base_->WithMapping(body);
  }

  void ReadMapped(const std::function<void()>& read) override {
    // Any mode fails here, and before read has run, so none of the piece is copied. The call is
    // counted but left out of the trace.
    if (env_.Next(FaultOp::kReadMapped))
      throw FileReadError(path_, "The file shrank during the run");
    base_->ReadMapped(read);
  }
  FileIdentity Identity() const override { return base_->Identity(); }
  void DropCachedPages() override { base_->DropCachedPages(); }

  void Close() override {
    // Should this throw, the file stays listed as open until the wrapper is destroyed.
    base_->Close();
    env_.Closed(this);
  }

 private:
  FaultInjectionEnv& env_;
  std::unique_ptr<InputFile> base_;
  std::string path_;
};

class FaultOutputFile final : public OutputFile {
 public:
  FaultOutputFile(FaultInjectionEnv& env, std::unique_ptr<OutputFile> base, std::string path)
      : env_(env), base_(std::move(base)), path_(std::move(path)) {
    env_.Opened(this, path_);
  }
  ~FaultOutputFile() override { env_.Closed(this); }

  void Append(const void* data, size_t n) override {
    // Counted before the fault is looked up, so a failed write is among those a later flush
    // reports.
    ++appends_;
    env_.Record(FaultOp::kWrite, path_);
    if (const FaultMode* fault = env_.Next(FaultOp::kWrite)) {
      // The first half reaches the file before the error: of 9 bytes, 4 are written.
      if (*fault == FaultMode::kShort) base_->Append(data, n / 2);
      throw FileWriteError(path_);
    }
    base_->Append(data, n);
  }

  void Sync() override {
    env_.Record(FaultOp::kSync, path_);
    if (env_.Next(FaultOp::kSync)) throw FileWriteError(path_);
    base_->Sync();
  }

  // Passed on untraced: only a hint, which no fault can make matter.
  void Reserve(uint64_t size) override { base_->Reserve(size); }

  FileIdentity Identity() const override { return base_->Identity(); }

  void SyncData() override {
    // Hands over this file's own write count, not the total over all files, for
    // InjectFlushFailureAfterWrite to compare.
    if (env_.Next(FaultOp::kFlush, appends_)) throw FileWriteError(path_);
    base_->SyncData();
  }

  void SyncsAwaited() override { base_->SyncsAwaited(); }

  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    env_.Record(FaultOp::kReadBack, path_);
    if (const FaultMode* fault = env_.Next(FaultOp::kReadBack)) {
      if (*fault == FaultMode::kFail || n == 0) throw FileReadError(path_);
      return base_->ReadAt(offset, buffer, std::max<size_t>(1, n / 2));
    }
    return base_->ReadAt(offset, buffer, n);
  }

  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    env_.Record(FaultOp::kReadBack, path_);
    if (const FaultMode* fault = env_.Next(FaultOp::kReadBack)) {
      if (*fault == FaultMode::kFail) throw FileReadError(path_);
      body(nullptr, 0);
      return;
    }
    base_->WithMapping(body);
  }

  // Passed on uncounted: the helpers that read ahead call it on threads of their own, in no
  // set order. A fault is injected at the mapping instead.
  void ReadMapped(const std::function<void()>& read) override { base_->ReadMapped(read); }

  void Close() override {
    // Taken before the close but thrown only after it, so that a failing close still releases the
    // file and drops it from the open list.
    const bool fail = env_.Next(FaultOp::kClose) != nullptr;
    base_->Close();
    env_.Closed(this);
    if (fail) throw FileWriteError(path_);
  }

 private:
  FaultInjectionEnv& env_;
  std::unique_ptr<OutputFile> base_;
  std::string path_;
  // Writes to this file so far; read by the background flush's thread.
  std::atomic<int> appends_{0};
};

class FaultHeldLock final : public HeldLock {
 public:
  FaultHeldLock(FaultInjectionEnv& env, std::unique_ptr<HeldLock> base, const std::string& path)
      : env_(env), base_(std::move(base)) {
    env_.Opened(this, path);
  }
  // The body runs before base_ is destroyed, so the lock leaves the list just before it is let go.
  ~FaultHeldLock() override { env_.Closed(this); }

 private:
  FaultInjectionEnv& env_;
  std::unique_ptr<HeldLock> base_;
};

}  // namespace

FaultInjectionEnv::FaultInjectionEnv(Env& base) : base_(base) {}
FaultInjectionEnv::~FaultInjectionEnv() = default;

// Calls already made count towards nth: with five writes behind it, a fault armed for write 3 does
// not fire until Reset starts the count again.
void FaultInjectionEnv::Inject(FaultOp op, int nth, FaultMode mode) {
  faults_.push_back({op, nth, mode, false});
}

// Unlike Inject, an nth already passed takes effect at once: armed from 3 after five writes, it
// hits the sixth and those that follow.
void FaultInjectionEnv::InjectFrom(FaultOp op, int nth, FaultMode mode) {
  faults_.push_back({op, nth, mode, true});
}

// Holds a single threshold, so a second call replaces the first, and 0 disarms it.
void FaultInjectionEnv::InjectFlushFailureAfterWrite(int nthWrite) {
  flushFailureAfterWrite_ = nthWrite;
}

// The open list is kept, since wrappers may still be alive and will report their closing. The kill
// signal and the recorded lock waits are kept as well.
void FaultInjectionEnv::Reset() {
  faults_.clear();
  before_.clear();
  beforeDelete_ = nullptr;
  counts_.fill(0);
  flushFailureAfterWrite_ = 0;
  writesBeforeLastFlush_ = 0;
  fired_ = 0;
  trace_.clear();
  underWay_.clear();
}

std::vector<std::string> FaultInjectionEnv::OpenFiles() const {
  std::vector<std::string> paths;
  std::lock_guard lock(mutex_);
  for (const auto& [file, path] : open_) paths.push_back(path);
  return paths;
}

void FaultInjectionEnv::Before(FaultOp op, int nth, std::function<void()> act) {
  before_.emplace_back(op, nth, std::move(act));
}

void FaultInjectionEnv::BeforeEachDelete(std::function<bool(const std::string& path)> act) {
  beforeDelete_ = std::move(act);
}

// Returns a pointer into faults_, or to kFail for the flush threshold, which has no entry there.
// It holds only until the armed faults change, so callers read it at once.
const FaultMode* FaultInjectionEnv::Next(FaultOp op, int fileWrites) {
  static constexpr FaultMode kFail = FaultMode::kFail;
  std::unique_lock lock(mutex_);
  // Fixed before any act runs, so calls an act makes of the same op get later numbers.
  const int n = ++counts_[static_cast<size_t>(op)];
  for (const auto& [when, nth, act] : before_) {
    if (when == op && nth == n) {
      // The mutex is not recursive, and act may call back into this object, for CallUnderWay() or
      // a file operation, which would deadlock if it were still held.
      lock.unlock();
      act();
      lock.lock();
    }
  }
  if (op == FaultOp::kFlush) {
    writesBeforeLastFlush_ = fileWrites;
    if (flushFailureAfterWrite_ > 0 && writesBeforeLastFlush_ >= flushFailureAfterWrite_) {
      // Cleared on firing, so one flush fails and the following ones go through.
      flushFailureAfterWrite_ = 0;
      ++fired_;
      return &kFail;
    }
  }
  // Searched after the acts, so an act can arm a fault for the very call it precedes. Where
  // several match, the one armed first wins.
  for (const Fault& fault : faults_) {
    // Armed from 3 onwards, call 3 matches by equality and call 4 by the comparison; without
    // Onwards only call 3 does.
    if (fault.Op == op && (fault.Nth == n || (fault.Onwards && n > fault.Nth))) {
      ++fired_;
      return &fault.Mode;
    }
  }
  return nullptr;
}

void FaultInjectionEnv::Record(FaultOp op, const std::string& what) {
  std::string call = std::string(FaultOpName(op)) + " " + what;
  std::lock_guard lock(mutex_);
  trace_.push_back(call);
  // Stays after the call returns, until the thread's next traced call. Operations that are not
  // traced, such as an open or a close, leave the earlier entry in place.
  underWay_[std::this_thread::get_id()] = std::move(call);
}

std::string FaultInjectionEnv::CallUnderWay() const {
  std::lock_guard lock(mutex_);
  const auto it = underWay_.find(std::this_thread::get_id());
  // Empty for a thread that has traced nothing since the last Reset.
  return it == underWay_.end() ? std::string() : it->second;
}

std::vector<std::string> FaultInjectionEnv::Trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

void FaultInjectionEnv::Opened(const void* file, const std::string& path) {
  std::lock_guard lock(mutex_);
  open_.emplace_back(file, path);
}

void FaultInjectionEnv::Closed(const void* file) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [file](const auto& entry) { return entry.first == file; });
}

bool FaultInjectionEnv::FileExists(const std::string& path) { return base_.FileExists(path); }
bool FaultInjectionEnv::IsReadOnly(const std::string& path) { return base_.IsReadOnly(path); }
std::optional<unsigned> FaultInjectionEnv::FileMode(const std::string& path) {
  return base_.FileMode(path);
}
std::optional<std::string> FaultInjectionEnv::ReadWholeFile(const std::string& path) {
  if (Next(FaultOp::kReadWhole)) return std::nullopt;
  return base_.ReadWholeFile(path);
}

std::unique_ptr<InputFile> FaultInjectionEnv::OpenInput(const std::string& path) {
  if (Next(FaultOp::kOpen)) throw FileOpenError(path);
  return std::make_unique<FaultInputFile>(*this, base_.OpenInput(path), path);
}

std::unique_ptr<OutputFile> FaultInjectionEnv::CreateOutput(const std::string& path, unsigned mode,
                                                            bool onlyOverEmpty) {
  Record(FaultOp::kCreate, path);
  if (const FaultMode* fault = Next(FaultOp::kCreate)) {
    if (*fault != FaultMode::kShort) throw FileCreateError(path);
    // Created, and then the lock fails: the real layer removes the file again.
    base_.CreateOutput(path, mode, onlyOverEmpty).reset();
    // The file is closed by now, as Windows may refuse to remove an open one. Going straight to
    // base_ keeps this removal out of the delete count and the trace.
    base_.DeleteFile(path);
    throw FileLockError(path);
  }
  return std::make_unique<FaultOutputFile>(*this, base_.CreateOutput(path, mode, onlyOverEmpty),
                                           path);
}

std::unique_ptr<OutputFile> FaultInjectionEnv::CreateNewOutput(const std::string& path,
                                                               unsigned mode) {
  Record(FaultOp::kCreate, path);
  if (Next(FaultOp::kCreate)) throw FileCreateError(path);
  std::unique_ptr<OutputFile> made = base_.CreateNewOutput(path, mode);
  // Null is passed on as it is, since a wrapper would call through it.
  if (!made) return nullptr;
  return std::make_unique<FaultOutputFile>(*this, std::move(made), path);
}

bool FaultInjectionEnv::MayWrite(const std::string& path) { return base_.MayWrite(path); }
std::optional<uint64_t> FaultInjectionEnv::FreeSpaceOf(const std::string& path) {
  return base_.FreeSpaceOf(path);
}
std::optional<TrashCan> FaultInjectionEnv::TrashCanOf(const std::string& path) {
  return base_.TrashCanOf(path);
}

bool FaultInjectionEnv::RenameFile(const std::string& from, const std::string& to) {
  Record(FaultOp::kRename, from + " " + to);
  if (Next(FaultOp::kRename)) return false;
  return base_.RenameFile(from, to);
}

bool FaultInjectionEnv::RenameNoReplace(const std::string& from, const std::string& to) {
  Record(FaultOp::kRenameNoReplace, from + " " + to);
  if (const FaultMode* fault = Next(FaultOp::kRenameNoReplace)) {
    if (*fault == FaultMode::kKillAfter)
      return ThenKill(killSignal_, base_.RenameNoReplace(from, to));
    return false;
  }
  return base_.RenameNoReplace(from, to);
}

Env::Exchange FaultInjectionEnv::ExchangeFiles(const std::string& a, const std::string& b) {
  Record(FaultOp::kExchange, a + " " + b);
  if (const FaultMode* fault = Next(FaultOp::kExchange)) {
    if (*fault == FaultMode::kKillAfter) return ThenKill(killSignal_, base_.ExchangeFiles(a, b));
    // Two different answers, so that a caller can tell a file system without exchanges from an
    // exchange that went wrong.
    return *fault == FaultMode::kShort ? Exchange::kUnsupported : Exchange::kFailed;
  }
  return base_.ExchangeFiles(a, b);
}

bool FaultInjectionEnv::CopyAccess(const std::string& from, const std::string& to) {
  if (Next(FaultOp::kCopyAccess)) return false;
  return base_.CopyAccess(from, to);
}

std::string FaultInjectionEnv::StoredSpelling(const std::string& path) {
  return base_.StoredSpelling(path);
}

std::string FaultInjectionEnv::ResolvedDirectoryOf(const std::string& path) {
  return base_.ResolvedDirectoryOf(path);
}

std::optional<FileIdentity> FaultInjectionEnv::IdentityOf(const std::string& path) {
  return base_.IdentityOf(path);
}

bool FaultInjectionEnv::DeleteFile(const std::string& path) {
  Record(FaultOp::kDelete, path);
  if (const FaultMode* fault = Next(FaultOp::kDelete)) {
    if (*fault == FaultMode::kKillAfter) return ThenKill(killSignal_, base_.DeleteFile(path));
    return false;
  }
  // Asked only when no armed fault took the call, and without the mutex held, so the act may use
  // this object. A refusal here is not counted in FaultsFired().
  if (beforeDelete_ && beforeDelete_(path)) return false;
  return base_.DeleteFile(path);
}

bool FaultInjectionEnv::SetFileMode(const std::string& path, unsigned mode) {
  if (Next(FaultOp::kSetMode)) return false;
  return base_.SetFileMode(path, mode);
}

void FaultInjectionEnv::SyncFileAt(const std::string& path) {
  Record(FaultOp::kSync, path);
  // Shares its count with OutputFile::Sync: after two syncs of open files, this call is the third.
  if (Next(FaultOp::kSync)) throw FileWriteError(path);
  base_.SyncFileAt(path);
}

void FaultInjectionEnv::SyncDirectoryOf(const std::string& path) {
  Record(FaultOp::kSyncDir, DirectoryOf(path));
  if (const FaultMode* fault = Next(FaultOp::kSyncDir)) {
    if (*fault != FaultMode::kKillAfter) throw DirectoryWriteError(DirectoryOf(path));
    // Synced before the signal, so that the names are durable when the process ends.
    base_.SyncDirectoryOf(path);
    ThenKill(killSignal_, 0);
  }
  base_.SyncDirectoryOf(path);
}

LockOutcome FaultInjectionEnv::AcquireLock(const std::string& lockPath, unsigned waitMs) {
  // Noted before the fault is looked up, so refused attempts are listed too.
  lockWaits_.push_back(waitMs);
  if (const FaultMode* fault = Next(FaultOp::kLock)) {
    LockOutcome refused;
    // The refusal comes at once, without spending waitMs, and carries no lock in either mode.
    refused.HeldByAnother = *fault == FaultMode::kShort;
    return refused;
  }
  LockOutcome outcome = base_.AcquireLock(lockPath, waitMs);
  // Only a lock really held is wrapped and listed; a refusal from the wrapped layer goes back
  // unchanged.
  if (outcome.Lock) {
    outcome.Lock = std::make_unique<FaultHeldLock>(*this, std::move(outcome.Lock), lockPath);
  }
  return outcome;
}

std::optional<std::string> FaultInjectionEnv::FinalPath(const std::string& path) {
  return base_.FinalPath(path);
}

Env::EntryKind FaultInjectionEnv::KindOf(const std::string& path) { return base_.KindOf(path); }

bool FaultInjectionEnv::MayCreate(const std::string& path) { return base_.MayCreate(path); }

bool FaultInjectionEnv::MayRename(const std::string& path) { return base_.MayRename(path); }

#ifndef _WIN32
// Windows has its own in TestPlatform_windows.cpp.
std::vector<std::string> ProcessHandlesUnder(const std::string& dir) {
  // /proc gives resolved paths, so dir is resolved too. The closing slash keeps a neighbour out:
  // /tmp/run/ does not match /tmp/run2/a.
  const std::string prefix = fs::weakly_canonical(dir).string() + "/";
  const auto under = [&prefix](const std::string& target) {
    return target.compare(0, prefix.size(), prefix) == 0;
  };
  std::vector<std::string> handles;
  std::error_code ec;
  // With the error code, a system without /proc/self/fd gives an empty loop instead of an
  // exception.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    // A descriptor whose link cannot be read is skipped. A removed file still matches, as Linux
    // puts its "(deleted)" mark after the path.
    if (!ec && under(target)) handles.push_back("fd " + target);
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The fields before the path (addresses, permissions, offset, device, inode) hold no slash, so
    // the first one begins the path. Anonymous mappings have none and are passed over.
    const auto slash = line.find('/');
    if (slash != std::string::npos && under(line.substr(slash))) {
      // One entry per line of maps, so a file mapped in several pieces appears several times.
      handles.push_back("map " + line.substr(slash));
    }
  }
  return handles;
}
#endif
