#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ContentHash.h"
#include "Env.h"

// The durable record of a Fix in progress, kept beside the data file under
// the data's work name followed by ".tarnwick-intent" (Statics0.org.tarnwick-intent),
// a name no user chooses. A run creates it, and its work files empty, then
// writes and syncs its first entry (naming the work files by identity) and
// syncs all three names into the directory before it writes anything under a
// work or swap name; it
// appends a new entry, synced, at each step that changes which name holds
// which content; and it removes it last, once the removals are durable.
// Without a record, nothing under a work or swap name is this program's own
// but an empty file.
//
// The file is a sequence of entries, each complete in itself and closed by
// its own checksum: the last entry whose checksum holds is the record (a
// torn entry leaves the one before it, and one written after a torn one
// is found by its magic). An entry holds the magic and
// version, the step, the index path the data pairs with, and for each of the
// four files its size and content hash (once known) and its identity.

// Where a Fix has got to. Each step is recorded once it is durable.
enum class FixStep : uint32_t {
  kPrepared = 1,     // the old pair described; nothing created yet
  kCopying = 2,      // the work files created (their identities recorded), being written
  kComplete = 3,     // both work files complete, synced, their names durable; swaps may begin
  kDataSwapped = 4,  // the data swapped and that made durable
  kSwapped = 5,      // both swapped, durable, and the old pair looked at: it is being removed
  kKept = 6,         // the run ended with both inputs kept and its copies under the work names
};

// One of the four files.
struct RecordedFile {
  bool Known = false;  // Content holds the file's size and hash
  ContentHash Content;
  uint64_t Device = 0, Inode = 0;  // its identity when recorded (0 when none)
};

struct IntentRecord {
  FixStep Step = FixStep::kPrepared;
  std::string IndexPath;  // the index of the pair, as RecordedIndexName gives it
  RecordedFile OldData, OldIndex, NewData, NewIndex;
};

// The record's path for a pair whose data is dataPath (as stored).
std::string IntentRecordPath(const std::string& dataPath);

// The index of the pair as its record names it, the same however the pair
// is typed: its bare name when it lies beside the data (the record's own
// directory), else its resolved directory and name.
std::string RecordedIndexName(const std::string& dataPath, const std::string& indexPath, Env& env);

// What lies under a record's name.
struct FoundRecord {
  enum class Kind {
    kNone,     // nothing there
    kTorn,     // this program's file without one whole entry (a run cut while writing its
               // first: a prefix of it, nothing, or only zeros)
    kForeign,  // something that is no record of this program
    kRecord,   // Record holds the last whole entry
  };
  Kind Found = Kind::kNone;
  IntentRecord Record;
};

// Reads the record at path, opened not shared: throws FileOpenError when it is
// held (a run of the pair is going on) and FileReadError when it cannot be read.
FoundRecord ReadIntentRecord(const std::string& path, Env& env);

// A run's record, held open (not shared) for the run.
class IntentLog {
 public:
  // Creates the record, empty (which the recovery takes as a record cut in its
  // first entry). The caller syncs its name into its directory, together with
  // those of the work files it creates next, before it writes to them.
  // Throws what creating throws.
  IntentLog(const std::string& path, Env& env);
  // The same with its first entry written and synced.
  IntentLog(const std::string& path, const IntentRecord& first, Env& env);
  // Appends record as the new last entry and syncs it.
  void Write(const IntentRecord& record);
  // Closes and removes the record (its removal made durable too), the last
  // step of a run. Throws DirectoryWriteError when the removal cannot be synced.
  void Remove();
  // Closes and removes it without syncing, on a failure path; never throws.
  void Discard() noexcept;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  Env& env_;
  std::unique_ptr<OutputFile> file_;
};
