#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The file services the program uses, behind one interface so that tests can
// put a fault-injecting wrapper between the program and the disk.
//
// "Not shared": every file opened through OpenInput or CreateOutput holds an
// exclusive, non-blocking flock() lock on its own open file description for as
// long as it is open. A second open of a held file fails, whether this process
// or another one that locks attempts it. The lock is advisory: a process that
// opens the file without locking is not kept out.
//
// Failures of the system become exceptions here, each carrying the path.

// A file opened for reading and held exclusively.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // The size in bytes when the file was opened.
  virtual uint64_t Size() const = 0;

  // Reads up to n bytes at the current position and advances it. Returns the
  // count read, which may be less than n; 0 only at the end of the file.
  // Throws EReadError when the system reports a failure.
  virtual size_t Read(void* buffer, size_t n) = 0;

  // The whole file mapped read-only: Size() bytes, valid until the file is
  // closed; nullptr for an empty file. Throws EReadError when it cannot be mapped.
  virtual const uint8_t* Map() = 0;

  // Releases the mapping, the lock and the descriptor. Never throws; the
  // destructor does the same for a file not yet closed.
  virtual void Close() = 0;
};

// A file opened for writing at its end and held exclusively.
class OutputFile {
 public:
  virtual ~OutputFile() = default;

  // Writes all n bytes, or throws EWriteError (a full disk included).
  virtual void Append(const void* data, size_t n) = 0;

  // Flushes what was written to stable storage, or throws EWriteError.
  virtual void Sync() = 0;

  // Flushes the bytes written so far and the file's size to stable storage,
  // leaving the other metadata to Sync(); throws EWriteError on failure. May
  // run on another thread while Append runs, never while Close does. A failure
  // it reports is consumed: a later Sync() may succeed.
  virtual void SyncData() = 0;

  // Closes the file; throws EWriteError when the system reports a late write
  // failure. The destructor closes a file not yet closed, silently.
  virtual void Close() = 0;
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

  // The permission bits of an existing entry, or nothing when it does not exist.
  virtual std::optional<unsigned> FileMode(const std::string& path) = 0;

  // The whole content of a regular file, or nothing when it does not exist or
  // cannot be read. Takes no lock.
  virtual std::optional<std::string> ReadWholeFile(const std::string& path) = 0;

  // Opens an existing regular file for reading, not shared.
  // Throws EFOpenError when it cannot be opened or is held by someone else.
  virtual std::unique_ptr<InputFile> OpenInput(const std::string& path) = 0;

  // Creates path anew, empty, with the given permission bits (less the umask),
  // and locks it. A file already under the name is first removed, but only
  // once it is locked: a file held open by anybody is never truncated or
  // removed. Throws EFCreateError when it cannot be created, when the file
  // there is held, is no regular file or cannot be opened for writing, and
  // when path is a symbolic link (whose target would be written).
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::string& path,
                                                   unsigned mode = 0666) = 0;

  // Gives the file at from the name to, atomically replacing any file there.
  // Returns false when the system refuses; nothing changes then.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;

  // Removes the file at path. Returns false when the system refuses.
  virtual bool DeleteFile(const std::string& path) = 0;

  // Sets the permission bits of an existing file. Returns false on failure.
  virtual bool SetFileMode(const std::string& path, unsigned mode) = 0;

  // Makes the entries of the directory holding path (its names, after a
  // rename) durable. Throws EWriteError with the directory's path on failure.
  virtual void SyncDirectoryOf(const std::string& path) = 0;
};

// The directory part of path: everything before its last "/", "/" for a name
// in the root, "." for a bare name.
std::string DirectoryOf(const std::string& path);
