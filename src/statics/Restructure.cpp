#include "statics/Restructure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "statics/BackgroundFlush.h"
#include "statics/StaticsErrors.h"
#include "statics/WorkPath.h"

namespace {

// Blocks reach the work data file through this one buffer, whatever their length.
constexpr size_t kCopyBufferSize = 280000;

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

// The work files and what reached them. Blocks are appended to the work data
// file through the copy buffer, in pieces of at most kCopyBufferSize bytes,
// one write per full buffer. After each such write the entries whose blocks it
// completed go to the work index file, so that both files only grow by
// appending and the background flush can cover both while the copy goes on.
class NormalFormWriter {
 public:
  static constexpr size_t kData = 0, kIndex = 1;

  NormalFormWriter(OutputFile& data, OutputFile& index, const std::vector<uint8_t>& entries,
                   BackgroundFlush& flush)
      : data_(data),
        index_(index),
        entries_(entries),
        flush_(flush),
        buffer_(std::make_unique<uint8_t[]>(kCopyBufferSize)) {}

  // Appends the block of the entry at byte offset at of the entries; the
  // entries before it are final.
  void AppendBlock(size_t at, const uint8_t* bytes, size_t n) {
    while (n > 0) {
      const size_t take = std::min(n, kCopyBufferSize - used_);
      std::memcpy(buffer_.get() + used_, bytes, take);
      used_ += take;
      bytes += take;
      n -= take;
      if (used_ == kCopyBufferSize) {
        WriteBuffer();
        WriteEntriesBefore(at);
      }
    }
  }

  // Writes what is left once every entry is final.
  void Finish() {
    WriteBuffer();
    WriteEntriesBefore(entries_.size());
  }

 private:
  void WriteBuffer() {
    if (used_ == 0) return;
    data_.Append(buffer_.get(), used_);
    used_ = 0;
    flush_.Appended(kData);
  }

  void WriteEntriesBefore(size_t at) {
    if (at == entriesWritten_) return;
    index_.Append(entries_.data() + entriesWritten_, at - entriesWritten_);
    entriesWritten_ = at;
    flush_.Appended(kIndex);
  }

  OutputFile& data_;
  OutputFile& index_;
  const std::vector<uint8_t>& entries_;
  BackgroundFlush& flush_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  size_t entriesWritten_ = 0;  // bytes of entries in the work index file
};

// Blocks lie anywhere in the data input; fetching one from memory only when it
// is copied stalls on every cache and TLB miss. Asking for the blocks of later
// entries in advance keeps many of those misses in flight at once.
constexpr size_t kPrefetchDistance = 16;
constexpr size_t kPrefetchLines = 4;  // a typical block spans two to three cache lines

void PrefetchBlock(const std::vector<uint8_t>& entries, size_t at, const uint8_t* blocks) {
  if (at >= entries.size()) return;
  const auto entry = StaticsIndexEntry::Decode(&entries[at]);
  if (!entry.IsInUse()) return;
  const uint8_t* start = blocks + entry.BlockOffset;
  const size_t lines = std::min<size_t>(kPrefetchLines, (entry.BlockLength + 63) / 64);
  for (size_t i = 0; i < lines; ++i) __builtin_prefetch(start + 64 * i);
}

// Rewrites entries in place into the normal form and writes them to the work
// index file, and their blocks, taken from the mapped data input, to the work
// data file. Throws the first failure of a write or of a background flush; the
// flusher has stopped by then.
void WriteNormalForm(std::vector<uint8_t>& entries, const uint8_t* blocks, OutputFile& workData,
                     OutputFile& workIndex, RestructureObserver& observer) {
  BackgroundFlush flush({&workData, &workIndex});
  NormalFormWriter writer(workData, workIndex, entries, flush);
  uint32_t running = 0;
  for (size_t at = 0; at < entries.size(); at += kEntrySize) {
    observer.StepProgress();
    PrefetchBlock(entries, at + kPrefetchDistance * kEntrySize, blocks);
    uint8_t* bytes = &entries[at];
    const auto entry = StaticsIndexEntry::Decode(bytes);
    if (entry.IsInUse()) {
      writer.AppendBlock(at, blocks + entry.BlockOffset, entry.BlockLength);
      SetEntryBlockOffset(bytes, running);
      running += entry.BlockLength;
    } else {
      MakeEntryEmpty(bytes);
    }
  }
  writer.Finish();
  flush.Finish();
}

unsigned WorkFileMode(const std::string& input, Env& env) {
  return (env.FileMode(input).value_or(0666) & 0777) | 0200;
}

// Removes the work files of a run that stops before they are complete.
class IncompleteWorkFiles {
 public:
  IncompleteWorkFiles(Env& env, const StaticsPaths& work) : env_(env), work_(work) {}
  ~IncompleteWorkFiles() {
    if (complete_) return;
    env_.DeleteFile(work_.DataPath);
    env_.DeleteFile(work_.IndexPath);
  }
  void Completed() { complete_ = true; }

 private:
  Env& env_;
  const StaticsPaths& work_;
  bool complete_ = false;
};

// Renames each complete work file over its input, data first. A read-only
// input keeps both inputs, so that an index never stays beside data it does
// not describe.
void ReplaceInputs(const StaticsPaths& inputs, const StaticsPaths& work, Env& env) {
  if (env.IsReadOnly(inputs.DataPath) || env.IsReadOnly(inputs.IndexPath)) {
    throw ReplaceError::KeptBoth(inputs, work);
  }
  // The new files take the inputs' permission bits, so that a private pair
  // stays private.
  for (const auto& [input, copy] : {std::pair{&inputs.DataPath, &work.DataPath},
                                    std::pair{&inputs.IndexPath, &work.IndexPath}}) {
    const std::optional<unsigned> mode = env.FileMode(*input);
    if (!mode || !env.SetFileMode(*copy, *mode & 0777)) throw ReplaceError::KeptBoth(inputs, work);
  }
  if (!env.RenameFile(work.DataPath, inputs.DataPath)) throw ReplaceError::KeptBoth(inputs, work);
  // The data's new name is made durable before the index takes its own, so
  // that no crash can pair the new index with the old data.
  try {
    env.SyncDirectoryOf(inputs.DataPath);
  } catch (const EWriteError& e) {
    throw ReplaceError::IndexKept(e.Message(), inputs, work);
  }
  if (!env.RenameFile(work.IndexPath, inputs.IndexPath)) {
    throw ReplaceError::IndexKept("", inputs, work);
  }
  try {
    env.SyncDirectoryOf(inputs.IndexPath);
  } catch (const EWriteError& e) {
    throw ReplaceError(e.Message() + ".\n" + inputs.DataPath + " and " + inputs.IndexPath +
                       " are replaced by their restructured copies, but the change may not"
                       " survive a crash");
  }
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
  if (ReportMissingInputs(paths, observer, env)) return;
  observer.ShowStatus("Restructure..... please wait.");

  auto dataInput = env.OpenInput(paths.DataPath);
  auto indexInput = env.OpenInput(paths.IndexPath);
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};

  std::vector<uint8_t> entries = ReadEntries(*indexInput, paths.IndexPath, entryCount);
  CheckEntries(entries, dataInput->Size(), paths);
  const uint8_t* blocks = dataInput->Map();

  // Created no more open than the inputs, and always writable by their owner,
  // so that a later run can overwrite a copy left behind.
  auto workData = env.CreateOutput(work.DataPath, WorkFileMode(paths.DataPath, env));
  auto workIndex = env.CreateOutput(work.IndexPath, WorkFileMode(paths.IndexPath, env));
  {
    IncompleteWorkFiles incomplete(env, work);
    observer.StartProgress(entryCount);
    WriteNormalForm(entries, blocks, *workData, *workIndex, observer);
    workData->Sync();
    workIndex->Sync();
    dataInput->Close();
    indexInput->Close();
    workData->Close();
    workIndex->Close();
    incomplete.Completed();
  }
  ReplaceInputs(paths, work, env);
  observer.ShowStatus("Ready");
}
