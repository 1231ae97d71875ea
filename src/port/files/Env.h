#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The file services the program uses, behind one interface so that tests can
// put a fault-injecting wrapper between the program and the disk.
//
// "Not shared": every file opened through OpenInput or CreateOutput holds an
// exclusive, non-blocking flock() lock on its own open file description for as
// long as it is open. A second open of a held file fails, whether this process
// or another one that locks attempts it. The lock is advisory: a process that
// opens the file without locking is not kept out. On Windows the same is the
// system's share mode 0, which keeps out every program.
//
// Failures of the system become exceptions here, each carrying the path.

// What tells one file from another and one state of a file from a later one:
// an outside program that replaces, truncates, appends to or writes into a
// file changes at least one of these (to the clock's resolution).
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;  // the file's number on its device (the file index on Windows)
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;  // the status change time (on Windows the same as ModifiedNs)
  uint32_t Owner = 0;     // the owning user's number (0 on Windows, where OwnedByCaller decides)

  bool SameFile(const FileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file opened for reading and held exclusively.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // The size in bytes when the file was opened.
  virtual uint64_t Size() const = 0;

  // Reads up to n bytes at the current position and advances it. Returns the
  // count read, which may be less than n; 0 only at the end of the file.
  // Throws FileReadError when the system reports a failure.
  virtual size_t Read(void* buffer, size_t n) = 0;

  // Reads up to n bytes at offset, without moving the current position.
  // Returns the count read; less than n only at the end of the file. Throws
  // FileReadError when the system reports a failure.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) = 0;

  // Calls body with the whole file mapped read-only (the Size() bytes it had
  // when opened), or with nullptr when the file is empty or cannot be mapped
  // (read it with ReadAt then). The mapping is released before this returns.
  // A fault while body reads the mapping (the file shrank under the run, or
  // the medium failed) ends body at once, by a jump out of the fault, and
  // throws FileReadError: nothing on body's stack may need destroying.
  // Called within the body of another call on the same file, it hands body
  // that call's mapping.
  virtual void WithMapping(const std::function<void(const uint8_t* map)>& body) = 0;

  // Runs read, on any thread, while the body of WithMapping runs, under the
  // same guard: a fault while read reads the mapped bytes ends read at once,
  // by a jump out of the fault, and throws FileReadError as WithMapping does
  // (nothing on read's stack may need destroying). Several threads may read
  // at once.
  virtual void ReadMapped(const std::function<void()>& read) = 0;

  // The file's identity now, read from the open file. Throws FileReadError.
  virtual FileIdentity Identity() const = 0;

  // Lets the system forget the file's cached pages now, so that the close
  // that frees a deleted file finds none to free. Only a hint: never throws,
  // and the file reads as before. May run on another thread while Identity()
  // does.
  virtual void DropCachedPages() = 0;

  // Releases the lock and the descriptor. Never throws; the
  // destructor does the same for a file not yet closed.
  virtual void Close() = 0;
};

// A file opened for writing at its end, and for reading it back, held
// exclusively.
class OutputFile {
 public:
  virtual ~OutputFile() = default;

  // Writes all n bytes, or throws FileWriteError (a full disk included).
  virtual void Append(const void* data, size_t n) = 0;

  // Flushes what was written to stable storage, or throws FileWriteError.
  virtual void Sync() = 0;

  // Flushes the bytes written so far and the file's size to stable storage,
  // leaving the other metadata to Sync(); throws FileWriteError on failure. May
  // run on another thread while Append runs, never while Close does. A failure
  // it reports is consumed: a later Sync() may succeed.
  virtual void SyncData() = 0;

  // Says that the caller has waited for every Sync() and SyncData() of this
  // file that another thread made (the background flush): what the caller does
  // next may rely on them. A file needs nothing here; a layer that tells when
  // what became durable (a test's trace) counts such a sync from this call,
  // not from the moment it returned, which the caller's next step may precede.
  // Called on the thread that makes the run's steps; a wrapper passes it on.
  virtual void SyncsAwaited() {}

  // Takes room on the medium for the file to grow to size bytes by Append,
  // leaving its size as it is, so that the appends need not find room a page
  // at a time. Only a hint: where it fails, or the file system has no such
  // thing, the appends find room themselves (and report a full medium).
  virtual void Reserve(uint64_t size) { static_cast<void>(size); }

  // The file's identity now, read from the open file (not its name), so that
  // a caller can tell whether a name still holds this file and whether anybody
  // wrote to it since. Throws FileWriteError.
  virtual FileIdentity Identity() const = 0;

  // Reads up to n bytes at offset: what the file holds there now, whoever
  // wrote it (a program that does not lock may have), through this file's own
  // handle, since a second open would meet the lock. Returns the count read;
  // less than n only at the end of the file. Append still writes at the end.
  // One call at a time, not while Append runs; may run on another thread
  // while Sync() or SyncData() does. Throws FileReadError.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) = 0;

  // Calls body with the whole file as it is now (its size read from the open
  // file) mapped read-only, or with nullptr and 0 when the file is empty or
  // cannot be mapped (read it with ReadAt then). The mapping is released
  // before this returns. A fault while body reads the mapping (the file shrank
  // under it, or the medium failed) ends body at once, by a jump out of the
  // fault, and throws FileReadError: nothing on body's stack may need
  // destroying. Not while Append runs; may run on another thread while Sync()
  // or SyncData() does.
  virtual void WithMapping(const std::function<void(const uint8_t* map, uint64_t size)>& body) = 0;

  // Runs read, on any thread, while the body of WithMapping runs, under the
  // same guard: a fault while read reads the mapped bytes ends read at once,
  // by a jump out of the fault, and throws FileReadError as WithMapping does
  // (nothing on read's stack may need destroying). Several threads may read
  // at once.
  virtual void ReadMapped(const std::function<void()>& read) = 0;

  // Closes the file; throws FileWriteError when the system reports a late write
  // failure. The destructor closes a file not yet closed, silently.
  virtual void Close() = 0;
};

// An exclusive lock, held for as long as the object lives.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// The trash the desktop keeps for one drive (see Env::TrashCanOf).
struct TrashCan {
  std::string Files;  // the folder a trashed file is moved to, on the file's own drive
  // The folder of each trashed file's description ("<name>.trashinfo", the freedesktop.org
  // trash); "" where the system keeps its own (the Recycle Bin).
  std::string Info;
};

// What Env::AcquireLock got: the lock, or why not.
struct LockOutcome {
  std::unique_ptr<HeldLock> Lock;  // nullptr when not had
  // Not had because another holder kept it for the whole wait. False with no lock: the lock
  // file could not be created or opened at all, which is known at once and never waited on.
  bool HeldByAnother = false;
};

class Env {
 public:
  virtual ~Env() = default;

  // The real file system.
  static Env& Default();

  // True when the file system holds an entry under path that is not a
  // directory (a symbolic link counts by what it points to).
  virtual bool FileExists(const std::string& path) = 0;

  // True when path names an entry whose mode has no write bit at all: the
  // stand-in for a read-only attribute, read from the mode bits because root
  // may write anything.
  virtual bool IsReadOnly(const std::string& path) = 0;

  // False when this process may not write the existing file at path, whatever its folder
  // allows: the permission bits for this process's user and groups, an access control list,
  // a read-only mount (access(2) with the effective ids); on Windows the read-only attribute
  // or an access check of the file's security against this process. True where that cannot
  // be told, and for a name that holds nothing.
  virtual bool MayWrite(const std::string& path) = 0;

  // The bytes this process may still write on the drive that holds the directory of path
  // (statvfs: f_bavail blocks of f_frsize; GetDiskFreeSpaceExW), or nothing where the system
  // does not tell.
  virtual std::optional<uint64_t> FreeSpaceOf(const std::string& path) = 0;

  // The trash of the drive that holds the existing file at path, made where it is missing
  // and this process may make it (each folder made is synced into its parent): on Linux the
  // freedesktop.org trash, the home trash ($XDG_DATA_HOME/Trash) for a file on the home's
  // file system, else the drive's own ($topdir/.Trash/$uid where the administrator made a
  // sticky .Trash, else $topdir/.Trash-$uid, mode 0700); on Windows the Recycle Bin of a fixed
  // drive. Its Files folder is always on the file's own device, so that moving the file there
  // is a rename. Nothing where that drive has none this process may use (no permission, a
  // file system or a drive without one).
  virtual std::optional<TrashCan> TrashCanOf(const std::string& path) = 0;

  // The permission bits of an existing entry, or nothing when it does not exist.
  virtual std::optional<unsigned> FileMode(const std::string& path) = 0;

  // The whole content of a regular file, or nothing when it does not exist or
  // cannot be read, and when path is a symbolic link, which is not followed
  // (the settings read a final path, see FinalPath). Takes no lock. Throws std::bad_alloc when it does not fit
  // in memory.
  virtual std::optional<std::string> ReadWholeFile(const std::string& path) = 0;

  // Opens an existing regular file for reading, not shared.
  // Throws FileOpenError when it cannot be opened or is held by someone else,
  // with the cause where it is known (held, permission denied, a directory).
  virtual std::unique_ptr<InputFile> OpenInput(const std::string& path) = 0;

  // Creates path anew, empty, with the given permission bits (less the umask),
  // and locks it. A file already under the name is first removed, but only
  // once it is locked: a file held open by anybody is never truncated or
  // removed. Throws FileCreateError when it cannot be created, when the file
  // there is held, is no regular file or cannot be opened for writing, and
  // when path is a symbolic link (whose target would be written); with the
  // cause where it is known (permission denied, no space, a file in the way).
  // Throws FileLockError, the new file removed again, when it cannot be locked.
  // With onlyOverEmpty, a file already there is removed only when it is empty
  // as seen through the lock, at the moment of removal; one that is not is in
  // the way (a copy another program is still writing under the name).
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode = 0666,
                                                   bool onlyOverEmpty = false) = 0;

  // Creates path, empty, with the given permission bits (less the umask), and locks it as
  // CreateOutput does, only where nothing at all is under the name (a symbolic link
  // included): nullptr when something is. Throws FileCreateError for any other cause.
  virtual std::unique_ptr<OutputFile> CreateNewOutput(const std::string& path, unsigned mode) = 0;

  // What is under path itself, a symbolic link not followed.
  enum class EntryKind { kNone, kRegular, kDirectory, kLink, kOther };
  virtual EntryKind KindOf(const std::string& path) = 0;

  // False when the system would refuse this process putting a new file under
  // path: the directory's permissions or a read-only mount, or a file there
  // that it may not open for writing. True where that cannot be told without
  // trying.
  virtual bool MayCreate(const std::string& path) = 0;

  // False when the system would refuse this process renaming or removing the
  // existing entry under path for whose it is: its directory lets only an
  // entry's owner do that (the sticky bit) and the process owns neither the
  // entry nor the directory, nor holds the privilege that overrides the rule.
  // True where that cannot be told without trying, and where no such rule
  // exists (Windows).
  virtual bool MayRename(const std::string& path) = 0;

  // Gives the file at from the name to, atomically replacing any file there.
  // Returns false when the system refuses; nothing changes then.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;

  // Gives the file at from the name to, only if nothing is under to. Returns
  // false when something is, or when the system refuses; nothing changes then.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;

  enum class Exchange { kDone, kUnsupported, kFailed };
  // Swaps the names of two existing files in one atomic step. kUnsupported
  // when the file system cannot (the caller then renames in steps), kFailed
  // when it refuses for another reason; nothing changes in either case.
  // Files held open by this process may be exchanged; their locks stay with
  // the files, not the names.
  virtual Exchange ExchangeFiles(const std::string& a, const std::string& b) = 0;

  // Gives the file at to the access of the file at from: its permission bits
  // (on Windows the read-only attribute), its group where this process may
  // set it, and its access control list (to has none when from has none).
  // False when the bits or a list that restricts access could not be given;
  // to may then be left with part of them.
  virtual bool CopyAccess(const std::string& from, const std::string& to) = 0;

  // The directory holding path as the system resolves it: symbolic links,
  // ".", ".." and repeated separators taken out, so that two spellings of one
  // directory give one text (but for letter case). DirectoryOf(path) where it
  // cannot be resolved.
  virtual std::string ResolvedDirectoryOf(const std::string& path) = 0;

  // path spelled as the file system stores it, where a directory on the way
  // folds letter case (told from the directory itself: the name in another
  // case names the same entry): each component that exists is given the
  // spelling its directory lists, the rest kept as given. Operations and
  // locks under one stored spelling meet, where a case-folding FUSE file
  // system would keep a node, and a lock, per spelling. Where nothing folds,
  // path itself. Letter case as CaseFolding.h folds it.
  virtual std::string StoredSpelling(const std::string& path) = 0;

  // The identity of whatever path names now (following symbolic links), or
  // nothing when there is nothing under it.
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path) = 0;

  // Removes the file at path. Returns false when the system refuses. On
  // Windows a refusal because another program has the file open for a moment
  // (an indexer, a virus scanner) is tried again for about two seconds first,
  // and a file gone meanwhile counts as removed; a file this process holds
  // itself is not waited for.
  virtual bool DeleteFile(const std::string& path) = 0;

  // Sets the permission bits of an existing file, never those of the file a
  // symbolic link under path names. Returns false on failure.
  virtual bool SetFileMode(const std::string& path, unsigned mode) = 0;

  // Makes the entries of the directory holding path (its names, after a
  // rename) durable. Throws DirectoryWriteError naming the directory (as an
  // absolute path when path is a bare name) on failure.
  virtual void SyncDirectoryOf(const std::string& path) = 0;

  // Makes what the file under path holds durable, whoever wrote it (a run that
  // was killed before its own sync). Throws FileWriteError naming it on failure.
  virtual void SyncFileAt(const std::string& path) = 0;

  // --- Settings file: one read-modify-write at a time, and symbolic links.

  // Takes the exclusive lock that the file lockPath stands for, among all
  // processes that ask for it so: creates lockPath when it is missing and waits
  // up to waitMs milliseconds while another holder has it. Releasing it (the
  // lock's destruction) removes the file again, so the file exists only while
  // somebody holds or waits for the lock; a holder that dies releases it at
  // once, and a file left by one is taken over. A lock file that its holder
  // removes and somebody else creates anew while this call opens it is never
  // taken for the lock. Returns no lock, at once and without waiting, when the
  // file cannot be created or opened for any cause but another holder (the
  // directory's permissions, a read-only attribute, a directory, a symbolic
  // link or anything else but a plain file under the name); HeldByAnother when
  // the wait runs out.
  virtual LockOutcome AcquireLock(const std::string& lockPath, unsigned waitMs) = 0;

  // The path that path finally names: path itself when it is no symbolic link,
  // else the target of each link in turn (a relative target taken from the
  // link's directory), also when the last one names nothing yet. Nothing for a
  // loop of links, a link that cannot be read, and a link that another user may
  // have put there to have this process write where that user chooses: on
  // POSIX one that this process's effective user does not own, in a directory
  // that somebody else may put entries into (one owned by a user other than
  // this one and root, or sticky, or with a group or world write bit). Each
  // link is judged as it is read. The directories on the way are resolved by
  // the system, under its own rules for links in shared directories. On
  // Windows every link is followed.
  virtual std::optional<std::string> FinalPath(const std::string& path) = 0;
};

// How a move to the trash ended.
struct TrashOutcome {
  enum class Kind {
    kTrashed,         // the file is in the trash; Where says where
    kNoTrash,         // its drive has no trash this process may use: nothing was changed
    kFailed,          // the move was refused (on Windows: a file held open): nothing changed
    kRemovedInstead,  // Windows: the system removed it for good (too large for the Recycle Bin)
  };
  Kind What = Kind::kNoTrash;
  std::string Where;  // the file's name in the trash (Linux), or the Recycle Bin's folder
};

// Moves the existing file at path into the trash of its drive (env.TrashCanOf), as the
// desktop does, so that the user restores it the way they restore any file. A rename within
// the drive, never a copy. On Linux its description (<name>.trashinfo: Path= the absolute
// place of restoreAs, percent-encoded, and DeletionDate=) is written and synced, under a name
// of its own (restoreAs's name, else with ".2", ".3" ... before its extension), before the
// file is renamed into Files under the same name; both folders are then synced, and the file
// is restored as restoreAs. On Windows the Recycle Bin takes it under the name path has (the
// system keeps its place). Throws DirectoryWriteError when a move made cannot be made durable.
TrashOutcome MoveToTrash(Env& env, const std::string& path, const std::string& restoreAs);

// Whether the file belongs to the user this process runs as: files of another user in a folder
// others may write are never this program's own. Always true on Windows.
bool OwnedByCaller(const FileIdentity& id);

// The directory part of path: everything before its last separator, the root
// for a name in a root, "." for a bare name. On Windows "\" and "/" both
// separate and drive letters count ("C:\x.mul" gives "C:\", "C:x.mul" "C:").
std::string DirectoryOf(const std::string& path);

// The last component of path: everything after its last separator (and after
// a drive letter on Windows).
std::string BaseNameOf(const std::string& path);

// The file name in the working directory as the platform writes it:
// "./name" on POSIX, ".\name" on Windows.
std::string InWorkingDirectory(const std::string& name);

// The line end of the platform's own text files: "\n" on POSIX, "\r\n" on Windows.
std::string_view NativeLineEnd();
