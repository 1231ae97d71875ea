#include "BlockCopy.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "CompilerBuiltins.h"
#include "Exception.h"
#include "NormalForm.h"
#include "StaticsIndexEntry.h"

namespace {

// The copy buffer, the unit of the write buffer below.
constexpr size_t kCopyBufferSize = 280000;
// Blocks, of any length, reach the work data file in pieces through one buffer
// of four copy buffers: writes of about a MiB leave the disk less work per byte
// than writes of one (about 5 ms of a 40 MB run in the benchmark).
constexpr size_t kWriteBufferSize = 4 * kCopyBufferSize;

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
    for (size_t i = 0; i < lines; ++i) PrefetchForRead(start + 64 * i);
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
// file. False when stop was requested before the last entry.
template <class Blocks>
bool WriteNormalForm(std::vector<uint8_t>& entries, Blocks& blocks, BlockWriter& writer,
                     RestructureObserver& observer, const StopToken& stop) {
  const size_t count = entries.size() / kEntrySize;
  bool stopped = false;
  WalkNormalForm(entries.data(), count,
                 [&](uint32_t n, const StaticsIndexEntry& entry, uint64_t offset) {
                   if (stop.Requested()) return !(stopped = true);
                   observer.StepProgress();
                   if (n + kPrefetchDistance < count) {
                     const auto later =
                         StaticsIndexEntry::Decode(&entries[(n + kPrefetchDistance) * kEntrySize]);
                     if (later.IsInUse()) blocks.Prefetch(later);
                   }
                   if (entry.IsInUse()) {
                     writer.StartEntry(n * kEntrySize);
                     blocks.CopyBlock(entry, writer);
                   }
                   // The offsets were checked to fit 32 bits before the copy.
                   EncodeNormalForm(&entries[n * kEntrySize], entry, static_cast<uint32_t>(offset));
                   return true;
                 });
  if (stopped) return false;
  writer.Flush();
  return true;
}

}  // namespace

bool CopyBlocks(std::vector<uint8_t>& entries, InputFile& data, const std::string& dataPath,
                OutputFile& workData, OutputFile& workIndex, BackgroundFlush& flush,
                RestructureObserver& observer, const StopToken& stop) {
  BlockWriter writer(workData, workIndex, entries, flush);
  bool complete = false;
  data.WithMapping([&](const uint8_t* map) {
    if (map != nullptr) {
      MappedBlocks blocks(map);
      complete = WriteNormalForm(entries, blocks, writer, observer, stop);
    } else {
      ReadBlocks blocks(data, dataPath);
      complete = WriteNormalForm(entries, blocks, writer, observer, stop);
    }
  });
  return complete;
}
