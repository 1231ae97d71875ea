#include "statics/Restructure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/SignalDeferral.h"
#include "statics/BackgroundFlush.h"
#include "statics/InterruptedFix.h"
#include "statics/NameClash.h"
#include "statics/PairSwap.h"
#include "statics/StaticsErrors.h"
#include "statics/WorkPath.h"

namespace {

// The copy buffer, the unit of the write buffer below.
constexpr size_t kCopyBufferSize = 280000;
// Blocks, of any length, reach the work data file in pieces through one buffer
// of four copy buffers: writes of about a MiB leave the disk less work per byte
// than writes of one (about 5 ms of a 40 MB run in the benchmark).
constexpr size_t kWriteBufferSize = 4 * kCopyBufferSize;

// The first entryCount entries of the index, read whole.
std::vector<uint8_t> ReadEntries(InputFile& index, const std::string& path, uint32_t entryCount) {
  std::vector<uint8_t> entries(static_cast<size_t>(entryCount) * kEntrySize);
  size_t have = 0;
  while (have < entries.size()) {
    const size_t got = index.Read(entries.data() + have, entries.size() - have);
    if (got == 0) throw StaticsFormatError::ShortIndex(path, entryCount);
    have += got;
  }
  return entries;
}

// Refuses, before anything is written, a pair whose in-use blocks the data
// file does not hold or whose normal form would not fit 32-bit offsets.
void CheckEntries(const std::vector<uint8_t>& entries, uint64_t dataSize,
                  const StaticsPaths& paths) {
  uint64_t running = 0;
  const uint32_t count = static_cast<uint32_t>(entries.size() / kEntrySize);
  for (uint32_t i = 0; i < count; ++i) {
    const auto entry = StaticsIndexEntry::Decode(&entries[i * kEntrySize]);
    if (!entry.IsInUse()) continue;
    if (BlockPastEnd(entry, dataSize)) {
      throw StaticsFormatError::PastEnd(i, paths.IndexPath, paths.DataPath);
    }
    running += entry.BlockLength;
    if (PackedSizeTooLarge(running)) throw StaticsFormatError::TooLarge(i);
  }
}

// The write buffer in front of the work files: blocks are appended in pieces
// of at most kWriteBufferSize bytes, one write per full buffer, each handed to
// the background flush. After each such write the entries whose blocks it
// completed go to the work index file, so that both files only grow by
// appending and the index reaches the disk during the copy too.
class BlockWriter {
 public:
  BlockWriter(OutputFile& data, OutputFile& index, const std::vector<uint8_t>& entries,
              BackgroundFlush& flush)
      : data_(data),
        index_(index),
        entries_(entries),
        flush_(flush),
        buffer_(std::make_unique<uint8_t[]>(kWriteBufferSize)) {}

  // The bytes appended next belong to the block of the entry at byte offset
  // at of the entries; the entries before it are final.
  void StartEntry(size_t at) { entry_ = at; }

  void Append(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      const size_t take = std::min(n, kWriteBufferSize - used_);
      std::memcpy(buffer_.get() + used_, bytes, take);
      used_ += take;
      bytes += take;
      n -= take;
      if (used_ == kWriteBufferSize) {
        WriteBuffer();
        WriteEntriesBefore(entry_);
      }
    }
  }

  // Writes what is left, once every entry is final.
  void Flush() {
    WriteBuffer();
    WriteEntriesBefore(entries_.size());
  }

 private:
  void WriteBuffer() {
    if (used_ == 0) return;
    data_.Append(buffer_.get(), used_);
    used_ = 0;
    flush_.Appended();
  }

  void WriteEntriesBefore(size_t at) {
    if (at == entriesWritten_) return;
    index_.Append(entries_.data() + entriesWritten_, at - entriesWritten_);
    entriesWritten_ = at;
  }

  OutputFile& data_;
  OutputFile& index_;
  const std::vector<uint8_t>& entries_;
  BackgroundFlush& flush_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  size_t entry_ = 0;
  size_t entriesWritten_ = 0;  // bytes of entries in the work index file
};

// The data input as the copy loop reads it: mapped, with the blocks of later
// entries asked for in advance.
//
// Blocks lie anywhere in the data input; fetching one from memory only when it
// is copied stalls on every cache and TLB miss. Asking for the blocks of later
// entries in advance keeps many of those misses in flight at once.
class MappedBlocks {
 public:
  explicit MappedBlocks(const uint8_t* map) : map_(map) {}

  void CopyBlock(const StaticsIndexEntry& entry, BlockWriter& writer) {
    writer.Append(map_ + entry.BlockOffset, entry.BlockLength);
  }

  void Prefetch(const StaticsIndexEntry& entry) {
    const uint8_t* start = map_ + entry.BlockOffset;
    const size_t lines = std::min<size_t>(kPrefetchLines, (entry.BlockLength + 63) / 64);
    for (size_t i = 0; i < lines; ++i) __builtin_prefetch(start + 64 * i);
  }

 private:
  static constexpr size_t kPrefetchLines = 4;  // a typical block spans two to three cache lines
  const uint8_t* map_;
};

// The data input where it cannot be mapped: read in windows, so that blocks
// lying one after the other cost one read between them.
class ReadBlocks {
 public:
  ReadBlocks(InputFile& file, const std::string& path)
      : file_(file), path_(path), window_(std::make_unique<uint8_t[]>(kWindowSize)) {}

  void CopyBlock(const StaticsIndexEntry& entry, BlockWriter& writer) {
    uint64_t offset = entry.BlockOffset;
    uint64_t left = entry.BlockLength;
    while (left > 0) {
      if (offset < start_ || offset >= start_ + filled_) Fill(offset);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, start_ + filled_ - offset));
      writer.Append(window_.get() + (offset - start_), take);
      offset += take;
      left -= take;
    }
  }

  void Prefetch(const StaticsIndexEntry&) {}

 private:
  static constexpr size_t kWindowSize = 1 << 20;

  void Fill(uint64_t offset) {
    start_ = offset;
    filled_ = file_.ReadAt(offset, window_.get(), kWindowSize);
    // The entries were checked against the size at the start: a file that
    // now ends sooner shrank under the run.
    if (filled_ == 0) throw EReadError(path_, "The file shrank during the run");
  }

  InputFile& file_;
  const std::string& path_;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

constexpr size_t kPrefetchDistance = 16;

// Rewrites entries in place into the normal form and appends them to the work
// index file, and their blocks, taken from the data input, to the work data
// file.
template <class Blocks>
void WriteNormalForm(std::vector<uint8_t>& entries, Blocks& blocks, BlockWriter& writer,
                     RestructureObserver& observer) {
  uint32_t running = 0;
  for (size_t at = 0; at < entries.size(); at += kEntrySize) {
    observer.StepProgress();
    const size_t ahead = at + kPrefetchDistance * kEntrySize;
    if (ahead < entries.size()) {
      const auto later = StaticsIndexEntry::Decode(&entries[ahead]);
      if (later.IsInUse()) blocks.Prefetch(later);
    }
    uint8_t* bytes = &entries[at];
    const auto entry = StaticsIndexEntry::Decode(bytes);
    if (entry.IsInUse()) {
      writer.StartEntry(at);
      blocks.CopyBlock(entry, writer);
      SetEntryBlockOffset(bytes, running);
      running += entry.BlockLength;
    } else {
      MakeEntryEmpty(bytes);
    }
  }
  writer.Flush();
}

unsigned WorkFileMode(const std::string& input, Env& env) {
  return (env.FileMode(input).value_or(0666) & 0777) | 0200;
}

// Copies every block of the data input into the work data file and rewrites
// the entries into the normal form. A read fault on the mapped data (the file
// shrank, the medium failed) becomes EReadError, as a failing read does.
void CopyBlocks(std::vector<uint8_t>& entries, InputFile& data, const std::string& dataPath,
                BlockWriter& writer, RestructureObserver& observer) {
  data.WithMapping([&](const uint8_t* map) {
    if (map != nullptr) {
      MappedBlocks blocks(map);
      WriteNormalForm(entries, blocks, writer, observer);
    } else {
      ReadBlocks blocks(data, dataPath);
      WriteNormalForm(entries, blocks, writer, observer);
    }
  });
}

// Passes the run's progress on, and stops the run at the next entry once the
// user asked the program to end (Ctrl+C, a termination request).
class StoppableObserver final : public RestructureObserver {
 public:
  StoppableObserver(RestructureObserver& observer, const SignalDeferral& signals)
      : observer_(observer), signals_(signals) {}
  void ShowStatus(const std::string& text) override { observer_.ShowStatus(text); }
  void StartProgress(uint32_t total) override { observer_.StartProgress(total); }
  void StepProgress() override {
    if (signals_.Requested()) throw StopRequested();
    observer_.StepProgress();
  }

  // Thrown from the copy; never leaves the run.
  struct StopRequested {};

 private:
  RestructureObserver& observer_;
  const SignalDeferral& signals_;
};

// The work files of a run that stops before the new pair is in place:
// closed, then removed (a file still open cannot be removed everywhere).
class IncompleteWorkFiles {
 public:
  IncompleteWorkFiles(Env& env, const StaticsPaths& work, std::unique_ptr<OutputFile>& data,
                      std::unique_ptr<OutputFile>& index)
      : env_(env), work_(work), data_(data), index_(index) {}
  ~IncompleteWorkFiles() {
    if (complete_) return;
    data_.reset();
    index_.reset();
    env_.DeleteFile(work_.DataPath);
    env_.DeleteFile(work_.IndexPath);
  }
  IncompleteWorkFiles(const IncompleteWorkFiles&) = delete;
  IncompleteWorkFiles& operator=(const IncompleteWorkFiles&) = delete;
  void Completed() { complete_ = true; }

 private:
  Env& env_;
  const StaticsPaths& work_;
  std::unique_ptr<OutputFile>& data_;
  std::unique_ptr<OutputFile>& index_;
  bool complete_ = false;
};

// Refuses the replacement, before any name changes, when an input is no
// longer the file the run opened and read: another program that does not
// lock wrote to it, resized it, or put another file under its name.
void RefuseChangedInputs(const StaticsPaths& inputs, const InputFile& data,
                         const FileIdentity& dataAtOpen, const InputFile& index,
                         const FileIdentity& indexAtOpen, Env& env) {
  for (const auto& [path, file, atOpen] : {std::tuple{&inputs.DataPath, &data, &dataAtOpen},
                                           std::tuple{&inputs.IndexPath, &index, &indexAtOpen}}) {
    const std::optional<FileIdentity> now = env.IdentityOf(*path);
    if (!now || *now != *atOpen || file->Identity() != *atOpen) {
      throw ReplaceError::Changed(*path);
    }
  }
}

// Gives each work file its input's access, so that a private pair stays
// private. False for a read-only input, or access that cannot be carried
// over: both inputs are then kept, so that an index never stays beside data
// it does not describe.
bool CarryOverAccess(const StaticsPaths& inputs, const StaticsPaths& work, Env& env) {
  return !env.IsReadOnly(inputs.DataPath) && !env.IsReadOnly(inputs.IndexPath) &&
         env.CopyAccess(inputs.DataPath, work.DataPath) &&
         env.CopyAccess(inputs.IndexPath, work.IndexPath);
}

}  // namespace

bool ReportMissingInputs(const StaticsPaths& paths, RestructureObserver& observer, Env& env) {
  bool missing = false;
  for (const std::string* path : {&paths.DataPath, &paths.IndexPath}) {
    if (!env.FileExists(*path)) {
      observer.ShowStatus("File : " + *path + " does not exist");
      missing = true;
    }
  }
  return missing;
}

void Restructure(const StaticsPaths& paths, RestructureObserver& observer) {
  Restructure(paths, observer, Env::Default(), kEntryCount);
}

void Restructure(const StaticsPaths& paths, RestructureObserver& observer, Env& env,
                 uint32_t entryCount) {
  // A Fix that was stopped while it put its pair in place is finished first,
  // so that a half-replaced pair is never restructured as it stands.
  FinishInterruptedFix(paths, observer, env, entryCount);
  if (ReportMissingInputs(paths, observer, env)) return;
  observer.ShowStatus("Restructure..... please wait.");

  auto dataInput = env.OpenInput(paths.DataPath);
  auto indexInput = env.OpenInput(paths.IndexPath);
  const FileIdentity dataAtOpen = dataInput->Identity();
  const FileIdentity indexAtOpen = indexInput->Identity();
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
  if (const auto clash = WorkNameClash(paths, work, env)) throw EFCreateError(*clash);

  std::vector<uint8_t> entries = ReadEntries(*indexInput, paths.IndexPath, entryCount);
  CheckEntries(entries, dataInput->Size(), paths);

  // From here on a request to end the program removes the work files first,
  // or, once the replacement has begun, waits until it is done.
  SignalDeferral signals;
  StoppableObserver stoppable(observer, signals);
  {
    // Created no more open than the inputs, and always writable by their
    // owner, so that a later run can overwrite a copy left behind.
    auto workData = env.CreateOutput(work.DataPath, WorkFileMode(paths.DataPath, env));
    auto workIndex = env.CreateOutput(work.IndexPath, WorkFileMode(paths.IndexPath, env));
    IncompleteWorkFiles incomplete(env, work, workData, workIndex);

    try {
      stoppable.StartProgress(entryCount);
      // Joined, on every path, before the work files are closed.
      BackgroundFlush flush(*workData);
      BlockWriter writer(*workData, *workIndex, entries, flush);
      CopyBlocks(entries, *dataInput, paths.DataPath, writer, stoppable);
      flush.Finish();
    } catch (const StoppableObserver::StopRequested&) {
      return;  // the work files go; the deferral then ends the process
    }
    workData->Sync();
    workIndex->Sync();
    if (signals.Requested()) return;
    const bool accessCarried = CarryOverAccess(paths, work, env);
    // The last look at the inputs comes right before the swap, so that an
    // outside change has the least room to slip in unseen.
    RefuseChangedInputs(paths, *dataInput, dataAtOpen, *indexInput, indexAtOpen, env);
    incomplete.Completed();
    if (!accessCarried) throw ReplaceError::KeptBoth(paths, work);
    // All four files stay open and held until the new pair is in place, so
    // that no other run can read a pair that is half replaced.
    SwapPairIn(paths, work, env);
    // The old pair, now under the work names, is removed while it is still
    // held, so that no other run can have put files of its own there yet;
    // where an open file cannot be removed, once it is closed.
    const bool dataRemoved = env.DeleteFile(work.DataPath);
    const bool indexRemoved = env.DeleteFile(work.IndexPath);
    // Both new files were made durable before the swap, so a late failure
    // that closing might report has nothing left to lose.
    dataInput.reset();
    indexInput.reset();
    workData.reset();
    workIndex.reset();
    if (!dataRemoved) env.DeleteFile(work.DataPath);
    if (!indexRemoved) env.DeleteFile(work.IndexPath);
  }
  observer.ShowStatus("Ready");
}
