#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ContentHash.h"
#include "Env.h"
#include "Replacement.h"

// The durable record of a run in progress, kept beside the data file under
// PairNames::Record (Statics0.org.tarnwick-intent), a name no user chooses.
// A run creates it, and its work files empty, then writes and syncs its first
// entry (naming the work files by identity) and syncs all three names into
// the directory before it writes anything under a work or swap name; it
// appends a new entry, synced, at each step of Replacement.h; and it removes
// it last, once the removals are durable. Without a record, nothing under a
// work or swap name is this program's own but an empty file.
//
// The file is a sequence of entries, each complete in itself and closed by
// its own checksum: the last entry whose checksum holds is the record (a torn
// entry leaves the one before it, and one written after a torn one is found
// by its magic). An entry holds the magic and version, the step, the pair it
// belongs to (the data's name as stored, the index as RecordedIndexName gives
// it), whether the old pair goes to the trash and, once it is there, where
// each old file went, and for each of the four files its size and content
// hash (once known) and its identity.

// One of the four files.
struct RecordedFile {
  bool Known = false;  // Content holds the file's size and hash; else only the size it will reach
  ContentHash Content;
  uint64_t Device = 0, Inode = 0;  // its identity when recorded (0 when none)
};

struct IntentRecord {
  FixStep Step = FixStep::kCopying;
  std::string DataName;   // the data file's name as stored, beside the record
  std::string IndexName;  // the index of the pair, as RecordedIndexName gives it
  bool ToTrash = false;   // the old pair goes to the trash, not removed
  // From kTrashed: where each old file went in the trash ("" for one removed instead).
  std::string DataTrashed, IndexTrashed;
  RecordedFile OldData, OldIndex, NewData, NewIndex;
};

// The index of the pair as its record names it, the same however the pair is
// typed: its bare name when it lies beside the data (the record's own
// directory), else its resolved directory and name.
std::string RecordedIndexName(const std::string& dataPath, const std::string& indexPath, Env& env);

// What lies under a record's name.
struct FoundRecord {
  enum class Kind {
    kNone,      // nothing there
    kNothing,   // a regular file that is empty, all zeros, or the start of a first entry and
                // nothing else: a run cut before its first entry was synced, which holds
                // nothing while nothing but empty files lies under the pair's other names
    kDamaged,   // a regular file with other bytes but no whole entry (or one of another
                // version): never obeyed, never removed
    kNotAFile,  // a directory, a link, a FIFO or a device
    kRecord,    // Record holds the last whole entry
  };
  Kind Found = Kind::kNone;
  IntentRecord Record;
  FileIdentity Identity{};  // of the file there (its owner included), for every kind but kNone
};

// Reads the record at path, opened not shared: throws FileOpenError when it is
// held (a run of the pair is going on) and FileReadError when it cannot be read.
FoundRecord ReadIntentRecord(const std::string& path, Env& env);

// A run's record, held open (not shared) for the run, which moves only along
// the rows of kReplacementSteps.
class Journal {
 public:
  // Creates the record, empty (which the recovery takes as a record that holds
  // nothing). The caller syncs its name into its directory, together with those
  // of the work files it creates next, before it writes to them. Throws what
  // creating throws.
  Journal(const std::string& path, Env& env);
  // For tests: the same with the entries a run writes on its way to last's
  // step (each a copy of last but for its step), each synced.
  Journal(const std::string& path, const IntentRecord& last, Env& env);
  // Appends record as the new last entry and syncs it. Throws std::logic_error,
  // writing nothing, when record.Step may not follow the step recorded last.
  void Advance(const IntentRecord& record);
  // Closes and removes the record (its removal made durable too), the last
  // step of a run; a file another program put under the name since is left
  // there. Throws DirectoryWriteError when the removal cannot be synced.
  void Remove();
  // Closes and removes it without syncing, on a failure path; never throws.
  void Discard() noexcept;
  FixStep Step() const { return step_; }
  const std::string& Path() const { return path_; }

 private:
  // Removes the name while it holds the journal's own file.
  void RemoveOwnName();

  std::string path_;
  Env& env_;
  std::unique_ptr<OutputFile> file_;
  FixStep step_ = FixStep::kNone;
};
