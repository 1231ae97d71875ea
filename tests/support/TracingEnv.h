#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Env.h"

// One call that changed what the file system holds, as a TracingEnv saw it
// succeed (the folders a trash needs are made untraced: a test makes them first). Files are
// known by number: a file that was there before the trace
// by the number the caller gave it, a file a call created by the next free
// one, so that a write reaches the file it was made to whatever names it has
// since.
struct TracedCall {
  enum class Kind {
    kCreate,           // Path: a new, empty file, numbered File
    kWrite,            // Bytes written into File at Offset
    kSync,             // File's first SyncedWrites writes made durable (Sync or SyncData)
    kRename,           // Path renamed to Other; Replaced when a file was under Other
    kRenameNoReplace,  // Path renamed to Other, which was free
    kExchange,         // the files at Path and Other swapped names
    kDelete,           // the name Path removed
    kSyncDirectory,    // the names of the directory holding Path made durable
  };
  Kind What = Kind::kCreate;
  std::string Path, Other;
  int File = 0;
  uint64_t Offset = 0;
  std::string Bytes;
  size_t SyncedWrites = 0;
  bool Replaced = false;
};

// The call as one line, for the reports of the power-loss tests.
std::string Describe(const TracedCall& call);

// How a TracingEnv treats the calls it passes on.
struct TracingOptions {
  // Syncs are traced but not made: a test that judges the order of a run's
  // calls needs no real durability, and the runs are much faster without it.
  bool ElideSyncs = false;
  // Every exchange reports it is unsupported, as on a file system without one
  // (exFAT, FAT): the run then renames in steps.
  bool NoExchange = false;
  // Created files are numbered from here, or from one past the largest known
  // number where that is larger: for traces that go on from another one.
  int FirstFile = 1;
};

// An Env that passes every call to another one and records, in order, each
// call that changed the file system: creates (a file that was under the name
// is traced as removed first), writes with their offsets and bytes, file syncs,
// renames, exchanges, no-replace renames, removals and directory syncs. A call
// that failed changed nothing and is not traced; a sync is traced when it
// returns, covering the writes traced before it began. A sync made on another
// thread than the one that made the TracingEnv (the copy's background flush)
// is traced only where that thread says it has waited for the file's syncs
// (OutputFile::SyncsAwaited): only from there on may the run rely on it, and
// so a sync moved to a helper that the run does not wait for before the step
// that needs it shows as missing there, whatever the threads' timing. One
// never waited for is not traced. The owner's calls keep their order.
// Permission changes are passed on untraced: no crash state depends on them.
class TracingEnv final : public Env {
 public:
  // known: the files already under a name before the trace, by path, with the
  // numbers the trace's calls give them; created files are numbered from one
  // past the largest (see TracingOptions::FirstFile).
  TracingEnv(Env& base, const std::map<std::string, int>& known = {}, TracingOptions options = {});
  ~TracingEnv() override;

  // Called with each file created, its path and number, right after the
  // create: for a test that keeps the file's identity past its removal.
  void OnCreate(std::function<void(const std::string& path, int file)> act) {
    onCreate_ = std::move(act);
  }

  // Called right after each call is traced as it is made, with the call and how many have
  // been passed so far (the first is 1), on the thread that made it, while the trace is held:
  // act must not call this object. A helper's syncs, which go into the trace only where the
  // owner waits for them, are not passed, so that the calls passed, and their order, are the same
  // in every run of one program over the same files. For a test that ends the process at a
  // chosen call.
  void AfterEach(std::function<void(const TracedCall& call, size_t traced)> act) {
    afterEach_ = std::move(act);
  }

  std::vector<TracedCall> Calls() const;
  // The number of the file under path as the trace knows it, or 0.
  int FileAt(const std::string& path) const;

  bool FileExists(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool MayWrite(const std::string& path) override;
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override;
  std::optional<TrashCan> TrashCanOf(const std::string& path) override;
  std::optional<unsigned> FileMode(const std::string& path) override;
  std::optional<std::string> ReadWholeFile(const std::string& path) override;
  std::unique_ptr<InputFile> OpenInput(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode,
                                           bool onlyOverEmpty) override;
  std::unique_ptr<OutputFile> CreateNewOutput(const std::string& path, unsigned mode) override;
  EntryKind KindOf(const std::string& path) override;
  bool MayCreate(const std::string& path) override;
  bool MayRename(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  Exchange ExchangeFiles(const std::string& a, const std::string& b) override;
  bool CopyAccess(const std::string& from, const std::string& to) override;
  std::string ResolvedDirectoryOf(const std::string& path) override;
  std::string StoredSpelling(const std::string& path) override;
  std::optional<FileIdentity> IdentityOf(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool SetFileMode(const std::string& path, unsigned mode) override;
  void SyncDirectoryOf(const std::string& path) override;
  void SyncFileAt(const std::string& path) override;
  LockOutcome AcquireLock(const std::string& lockPath, unsigned waitMs) override;
  std::optional<std::string> FinalPath(const std::string& path) override;

  // Internal to the file wrapper.
  std::unique_ptr<OutputFile> Created(const std::string& path, std::unique_ptr<OutputFile> made);
  void Wrote(int file, uint64_t offset, const void* data, size_t n);
  void Synced(int file, size_t writesBefore);
  // The owner has waited for the helpers' syncs of file: those that returned
  // go into the trace here.
  void Awaited(int file);
  size_t WritesOf(int file) const;
  bool ElidesSyncs() const { return options_.ElideSyncs; }

 private:
  void Add(TracedCall call);
  // Appends call to the trace; the caller holds mutex_.
  void Push(TracedCall call);

  Env& base_;
  const TracingOptions options_;
  std::function<void(const std::string&, int)> onCreate_;
  std::function<void(const TracedCall&, size_t)> afterEach_;
  size_t passed_ = 0;  // calls passed to afterEach_
  mutable std::mutex mutex_;  // the copy and the background flush trace from two threads
  std::vector<TracedCall> calls_;
  std::vector<TracedCall> helperSyncs_;  // returned on another thread, not yet awaited
  std::map<std::string, int> names_;     // path -> file, as the traced calls left them
  std::map<int, size_t> writes_;         // file -> writes traced
  int nextFile_ = 1;
  const std::thread::id owner_ = std::this_thread::get_id();
};
