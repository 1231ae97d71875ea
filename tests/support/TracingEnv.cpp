/*
 * Passes file operations on to another Env and records those that change contents or names, or
 * that make them durable, in the order they took effect. Files are known by number: names_ maps a
 * path to the file now under it and follows creates, renames, exchanges and removals, while an
 * open TracedOutputFile keeps reporting under its number whatever its name becomes. An operation
 * is recorded after the base has done it, so one that fails leaves no record of success. mutex_
 * guards the shared state, because syncs may come from helper threads; those wait in helperSyncs_
 * until the owner thread awaits them.
 */
#include "support/TracingEnv.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// A name, with its folder where it lies in a trash (another folder than the pair's).
std::string NameIn(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const std::string folder = BaseNameOf(dir);
  // A path ending in "files/Statics0.mul" gives "files/Statics0.mul"; in a folder of another name
  // it gives just "Statics0.mul".
  return folder == "files" || folder == "info" ? folder + "/" + BaseNameOf(path) : BaseNameOf(path);
}

}  // namespace

// Gives one line of text per call, such as "write 12 bytes at 0 of #3". File numbers rather than
// names identify written and synced files, as a name can pass to another file.
std::string Describe(const TracedCall& call) {
  const std::string file = "#" + std::to_string(call.File);
  switch (call.What) {
    case TracedCall::Kind::kCreate:
      return "create " + NameIn(call.Path) + " (" + file + ")";
    case TracedCall::Kind::kWrite:
      return "write " + std::to_string(call.Bytes.size()) + " bytes at " +
             std::to_string(call.Offset) + " of " + file;
    case TracedCall::Kind::kSync:
      return "sync " + file + " (" + std::to_string(call.SyncedWrites) + " writes)";
    case TracedCall::Kind::kRename:
      return "rename " + BaseNameOf(call.Path) + " to " + BaseNameOf(call.Other) +
             (call.Replaced ? " over a file" : "");
    case TracedCall::Kind::kRenameNoReplace:
      return "rename " + NameIn(call.Path) + " to free " + NameIn(call.Other);
    case TracedCall::Kind::kExchange:
      return "exchange " + BaseNameOf(call.Path) + " and " + BaseNameOf(call.Other);
    case TracedCall::Kind::kDelete:
      return "remove " + NameIn(call.Path);
    case TracedCall::Kind::kSyncDirectory:
      // call.Path is an entry in the synced directory, not the directory itself, which is why its
      // parent is named here.
      return NameIn(call.Path) == BaseNameOf(call.Path)
                 ? "sync the directory"
                 : "sync the directory " + BaseNameOf(DirectoryOf(call.Path));
  }
  return "?";
}

namespace {

class TracedOutputFile final : public OutputFile {
 public:
  TracedOutputFile(TracingEnv& env, std::unique_ptr<OutputFile> base, int file)
      : env_(env), base_(std::move(base)), file_(file) {}

  void Append(const void* data, size_t n) override {
    // The base goes first: if it throws, neither the trace nor size_ counts the bytes. Appends of
    // 100 and then 50 bytes are traced at offsets 0 and 100.
    base_->Append(data, n);
    env_.Wrote(file_, size_, data, n);
    size_ += n;
  }

  void Sync() override {
    // Counted before the sync starts, since a write that arrives while it runs may not be covered.
    // With 3 writes before and a fourth during it, the trace claims 3.
    const size_t before = env_.WritesOf(file_);
    if (!env_.ElidesSyncs()) base_->Sync();
    env_.Synced(file_, before);
  }

  void SyncData() override {
    const size_t before = env_.WritesOf(file_);
    // Recorded as the same kind of call as Sync(). With syncs elided the base is not asked, yet
    // the trace reads the same.
    if (!env_.ElidesSyncs()) base_->SyncData();
    env_.Synced(file_, before);
  }

  void SyncsAwaited() override {
    // The base waits first; only then may the helpers' syncs of this file enter the trace as done.
    base_->SyncsAwaited();
    env_.Awaited(file_);
  }

  FileIdentity Identity() const override { return base_->Identity(); }

  // Reads change nothing: passed on untraced.
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return base_->ReadAt(offset, buffer, n);
  }
  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    base_->WithMapping(body);
  }
  void ReadMapped(const std::function<void()>& read) override { base_->ReadMapped(read); }

  void Close() override { base_->Close(); }

 private:
  TracingEnv& env_;
  std::unique_ptr<OutputFile> base_;
  const int file_;
  uint64_t size_ = 0;  // only Append writes, at the end
};

}  // namespace

TracingEnv::TracingEnv(Env& base, const std::map<std::string, int>& known, TracingOptions options)
    : base_(base), options_(options), names_(known), nextFile_(options.FirstFile) {
  // New numbers start above the known ones: with files 1 and 2 known and FirstFile 1, the next is
  // 3. A known file should not be numbered 0, which FileAt returns for a path it does not know.
  for (const auto& [path, file] : known) nextFile_ = std::max(nextFile_, file + 1);
}

TracingEnv::~TracingEnv() = default;

std::vector<TracedCall> TracingEnv::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int TracingEnv::FileAt(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = names_.find(path);
  return it == names_.end() ? 0 : it->second;
}

// Moves the helper threads' finished syncs of file into the trace at the point where the owner
// thread has waited for them. Their place thus depends on the owner's own calls, not on how the
// threads happened to be scheduled. They are inserted directly, so afterEach_ is not run for them.
void TracingEnv::Awaited(int file) {
  if (std::this_thread::get_id() != owner_) return;
  std::lock_guard lock(mutex_);
  // Stable, so that several syncs of one file keep the order they were reported in; those of other
  // files stay behind for their own wait.
  const auto awaited =
      std::stable_partition(helperSyncs_.begin(), helperSyncs_.end(),
                            [file](const TracedCall& c) { return c.File == file; });
  calls_.insert(calls_.end(), std::make_move_iterator(helperSyncs_.begin()),
                std::make_move_iterator(awaited));
  helperSyncs_.erase(helperSyncs_.begin(), awaited);
}

// Updates names_ and appends the call under one lock, so no other thread sees the one without the
// other. The names change first, and Push moves the call away last.
void TracingEnv::Add(TracedCall call) {
  std::lock_guard lock(mutex_);
  using Kind = TracedCall::Kind;
  const auto fileAt = [this](const std::string& path) {
    const auto it = names_.find(path);
    return it == names_.end() ? 0 : it->second;
  };
  switch (call.What) {
    case Kind::kCreate:
      names_[call.Path] = call.File;
      break;
    case Kind::kRename:
    case Kind::kRenameNoReplace:
      // A file that was under the new name loses its entry here, but its number is not given out
      // again. An unknown source carries its 0 along.
      names_[call.Other] = fileAt(call.Path);
      names_.erase(call.Path);
      break;
    case Kind::kExchange: {
      // Both numbers are read before either is written; otherwise the two names would end up with
      // the same file.
      const int a = fileAt(call.Path), b = fileAt(call.Other);
      names_[call.Path] = b;
      names_[call.Other] = a;
      break;
    }
    case Kind::kDelete:
      names_.erase(call.Path);
      break;
    default:
      break;
  }
  Push(std::move(call));
}

// The caller holds mutex_, and afterEach_ runs under it too. A callback should work from the call
// it is handed, as Calls(), FileAt() and WritesOf() lock mutex_ themselves.
void TracingEnv::Push(TracedCall call) {
  calls_.push_back(std::move(call));
  if (afterEach_) afterEach_(calls_.back(), ++passed_);
}

void TracingEnv::Wrote(int file, uint64_t offset, const void* data, size_t n) {
  TracedCall call;
  call.What = TracedCall::Kind::kWrite;
  call.File = file;
  call.Offset = offset;
  call.Bytes.assign(static_cast<const char*>(data), n);
  std::lock_guard lock(mutex_);
  // Counted before Push, so the number is up to date when afterEach_ runs.
  ++writes_[file];
  Push(std::move(call));
}

void TracingEnv::Synced(int file, size_t writesBefore) {
  TracedCall call;
  call.What = TracedCall::Kind::kSync;
  call.File = file;
  call.SyncedWrites = writesBefore;
  std::lock_guard lock(mutex_);
  // A helper's sync is only parked here: until the owner has waited for it, the owner cannot rely
  // on it.
  if (std::this_thread::get_id() == owner_) {
    Push(std::move(call));
  } else {
    helperSyncs_.push_back(std::move(call));
  }
}

size_t TracingEnv::WritesOf(int file) const {
  std::lock_guard lock(mutex_);
  const auto it = writes_.find(file);
  // Counts traced writes only, so a known file starts at 0 whatever it already holds.
  return it == writes_.end() ? 0 : it->second;
}

bool TracingEnv::FileExists(const std::string& path) { return base_.FileExists(path); }
bool TracingEnv::IsReadOnly(const std::string& path) { return base_.IsReadOnly(path); }
bool TracingEnv::MayWrite(const std::string& path) { return base_.MayWrite(path); }
std::optional<uint64_t> TracingEnv::FreeSpaceOf(const std::string& path) {
  return base_.FreeSpaceOf(path);
}
std::optional<TrashCan> TracingEnv::TrashCanOf(const std::string& path) {
  return base_.TrashCanOf(path);
}
std::optional<unsigned> TracingEnv::FileMode(const std::string& path) {
  return base_.FileMode(path);
}
std::optional<std::string> TracingEnv::ReadWholeFile(const std::string& path) {
  return base_.ReadWholeFile(path);
}
std::unique_ptr<InputFile> TracingEnv::OpenInput(const std::string& path) {
  // The base's own object is returned unwrapped, so reads of inputs leave no trace.
  return base_.OpenInput(path);
}

std::unique_ptr<OutputFile> TracingEnv::CreateOutput(const std::string& path, unsigned mode,
                                                     bool onlyOverEmpty) {
  // Asked before the create, since afterwards the path is taken either way.
  const bool wasThere = base_.KindOf(path) != EntryKind::kNone;
  std::unique_ptr<OutputFile> made;
  try {
    made = base_.CreateOutput(path, mode, onlyOverEmpty);
  } catch (...) {
    // The layer may have removed the file there before it failed.
    if (wasThere && base_.KindOf(path) == EntryKind::kNone) {
      TracedCall gone;
      gone.What = TracedCall::Kind::kDelete;
      gone.Path = path;
      Add(std::move(gone));
    }
    throw;
  }
  // A file that was there is traced as removed, then the new one as created under a fresh number.
  // Writes to the new file are thus never mixed with those of the old one.
  if (wasThere) {
    TracedCall gone;
    gone.What = TracedCall::Kind::kDelete;
    gone.Path = path;
    Add(std::move(gone));
  }
  return Created(path, std::move(made));
}

std::unique_ptr<OutputFile> TracingEnv::CreateNewOutput(const std::string& path, unsigned mode) {
  std::unique_ptr<OutputFile> made = base_.CreateNewOutput(path, mode);
  // Nothing was made, so nothing is traced and no number is used up.
  if (!made) return nullptr;
  return Created(path, std::move(made));
}

std::unique_ptr<OutputFile> TracingEnv::Created(const std::string& path,
                                                std::unique_ptr<OutputFile> made) {
  TracedCall call;
  call.What = TracedCall::Kind::kCreate;
  call.Path = path;
  {
    std::lock_guard lock(mutex_);
    // The lock is let go before Add, which takes it again.
    call.File = nextFile_++;
  }
  const int file = call.File;
  Add(std::move(call));
  // Runs without mutex_ held and before the wrapper exists, so the callback learns the number
  // ahead of the file's first traced write.
  if (onCreate_) onCreate_(path, file);
  return std::make_unique<TracedOutputFile>(*this, std::move(made), file);
}

Env::EntryKind TracingEnv::KindOf(const std::string& path) { return base_.KindOf(path); }
bool TracingEnv::MayCreate(const std::string& path) { return base_.MayCreate(path); }
bool TracingEnv::MayRename(const std::string& path) { return base_.MayRename(path); }

bool TracingEnv::RenameFile(const std::string& from, const std::string& to) {
  // Has to be asked before the rename: afterwards there is a file under the new name in either
  // case.
  const bool replaces = base_.KindOf(to) != EntryKind::kNone;
  if (!base_.RenameFile(from, to)) return false;
  TracedCall call;
  call.What = TracedCall::Kind::kRename;
  call.Path = from;
  call.Other = to;
  call.Replaced = replaces;
  Add(std::move(call));
  return true;
}

bool TracingEnv::RenameNoReplace(const std::string& from, const std::string& to) {
  if (!base_.RenameNoReplace(from, to)) return false;
  TracedCall call;
  call.What = TracedCall::Kind::kRenameNoReplace;
  call.Path = from;
  call.Other = to;
  Add(std::move(call));
  return true;
}

Env::Exchange TracingEnv::ExchangeFiles(const std::string& a, const std::string& b) {
  // Answers without asking the base, so a test can take its caller down the path for systems that
  // cannot exchange files.
  if (options_.NoExchange) return Exchange::kUnsupported;
  const Exchange done = base_.ExchangeFiles(a, b);
  // Any other outcome goes back to the caller untraced, and names_ stays as it was.
  if (done == Exchange::kDone) {
    TracedCall call;
    call.What = TracedCall::Kind::kExchange;
    call.Path = a;
    call.Other = b;
    Add(std::move(call));
  }
  return done;
}

// Changes of access are passed on untraced, here and in SetFileMode: the trace has no kind of call
// for them.
bool TracingEnv::CopyAccess(const std::string& from, const std::string& to) {
  return base_.CopyAccess(from, to);
}
std::string TracingEnv::ResolvedDirectoryOf(const std::string& path) {
  return base_.ResolvedDirectoryOf(path);
}
std::string TracingEnv::StoredSpelling(const std::string& path) {
  return base_.StoredSpelling(path);
}
std::optional<FileIdentity> TracingEnv::IdentityOf(const std::string& path) {
  return base_.IdentityOf(path);
}

bool TracingEnv::DeleteFile(const std::string& path) {
  if (!base_.DeleteFile(path)) return false;
  TracedCall call;
  call.What = TracedCall::Kind::kDelete;
  call.Path = path;
  Add(std::move(call));
  return true;
}

bool TracingEnv::SetFileMode(const std::string& path, unsigned mode) {
  return base_.SetFileMode(path, mode);
}

void TracingEnv::SyncDirectoryOf(const std::string& path) {
  // Even when elided, the sync is recorded, so the trace shows where the caller asked for it.
  if (!options_.ElideSyncs) base_.SyncDirectoryOf(path);
  TracedCall call;
  call.What = TracedCall::Kind::kSyncDirectory;
  call.Path = path;
  Add(std::move(call));
}

void TracingEnv::SyncFileAt(const std::string& path) {
  if (!options_.ElideSyncs) base_.SyncFileAt(path);
  // Of a file the trace knows: every write it traced to it so far.
  const int file = FileAt(path);
  // A path without a number is still synced by the base, but leaves no record.
  if (file != 0) Synced(file, WritesOf(file));
}

LockOutcome TracingEnv::AcquireLock(const std::string& lockPath, unsigned waitMs) {
  // Whatever the base does at lockPath to take the lock stays out of the trace.
  return base_.AcquireLock(lockPath, waitMs);
}

std::optional<std::string> TracingEnv::FinalPath(const std::string& path) {
  return base_.FinalPath(path);
}
