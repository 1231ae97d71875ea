#include "BlockCopy.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "CompilerBuiltins.h"
#include "Exception.h"
#include "StaticsIndexEntry.h"

namespace {

// The copy buffer, the unit of the write buffer below.
constexpr size_t kCopyBufferSize = 280000;
// Blocks, of any length, reach the work data file in pieces through one buffer
// of four copy buffers: writes of about a MiB leave the disk less work per byte
// than writes of one (about 5 ms of a 40 MB run in the benchmark).
constexpr size_t kWriteBufferSize = 4 * kCopyBufferSize;

// The write buffers in front of the work files: blocks are appended in pieces
// of at most kWriteBufferSize bytes into one buffer while a helper thread
// writes the other, full one, so that gathering the blocks and writing them
// into the page cache overlap. The helper writes the buffers in order, each
// followed by the entries whose blocks it completed, so that both files only
// grow by appending, in the same calls as without it, and the index reaches
// the disk during the copy too. Each data write is handed to the background
// flush.
//
// The helper calls nothing but the two files' Append and flush.Appended(); a
// failure it meets is kept and thrown on the caller's thread at the next hand
// over, and it then writes nothing more. It is joined before the object is
// gone, on every path, so it must be destroyed before the files and the flush.
class BlockWriter {
 public:
  BlockWriter(OutputFile& data, OutputFile& index, const std::vector<uint8_t>& entries,
              BackgroundFlush& flush)
      : data_(data),
        index_(index),
        entries_(entries),
        flush_(flush),
        filling_(std::make_unique_for_overwrite<uint8_t[]>(kWriteBufferSize)),
        spare_(std::make_unique_for_overwrite<uint8_t[]>(kWriteBufferSize)) {
    try {
      helper_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread: the caller's thread writes each buffer itself.
    }
  }

  ~BlockWriter() {
    if (!helper_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    helper_.join();
  }

  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The bytes appended next belong to the block of the entry at byte offset
  // at of the entries; the entries before it are final.
  void StartEntry(size_t at) { entry_ = at; }

  void Append(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      const size_t take = std::min(n, kWriteBufferSize - used_);
      std::memcpy(filling_.get() + used_, bytes, take);
      used_ += take;
      bytes += take;
      n -= take;
      if (used_ == kWriteBufferSize) HandOver(entry_);
    }
  }

  // Writes what is left, once every entry is final, and waits until it is
  // written. Throws the first failure of a write.
  void Flush() {
    HandOver(entries_.size());
    WaitIdle();
  }

 private:
  struct Job {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t entriesEnd = 0;  // the entries before this byte offset follow the bytes
  };

  // Passes the filled buffer on with the entries before entriesEnd, once the
  // helper has finished the one before, and goes on filling the other.
  void HandOver(size_t entriesEnd) {
    const Job job{filling_.get(), used_, entriesEnd};
    if (!helper_.joinable()) {
      Write(job);
      used_ = 0;
      return;
    }
    WaitIdle();
    {
      std::lock_guard lock(mutex_);
      job_ = job;
      pending_ = true;
    }
    wake_.notify_all();
    std::swap(filling_, spare_);
    used_ = 0;
  }

  // Waits until the helper has no job; throws the failure it met.
  void WaitIdle() {
    if (!helper_.joinable()) return;
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !pending_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (stopping_) return;
      const Job job = job_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        Write(job);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      pending_ = false;
      if (failure) failure_ = failure;
      wake_.notify_all();
      if (failure_) return;
    }
  }

  void Write(const Job& job) {
    if (job.size > 0) {
      data_.Append(job.bytes, job.size);
      flush_.Appended();
    }
    if (job.entriesEnd > entriesWritten_) {
      index_.Append(entries_.data() + entriesWritten_, job.entriesEnd - entriesWritten_);
      entriesWritten_ = job.entriesEnd;
    }
  }

  OutputFile& data_;
  OutputFile& index_;
  const std::vector<uint8_t>& entries_;
  BackgroundFlush& flush_;
  std::unique_ptr<uint8_t[]> filling_;  // the caller's
  std::unique_ptr<uint8_t[]> spare_;    // the helper's while a job is pending
  size_t used_ = 0;
  size_t entry_ = 0;
  size_t entriesWritten_ = 0;  // bytes of entries in the work index file; the writer's

  std::thread helper_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Job job_;
  bool pending_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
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

}  // namespace

void CopyBlocks(std::vector<uint8_t>& entries, InputFile& data, const std::string& dataPath,
                OutputFile& workData, OutputFile& workIndex, BackgroundFlush& flush,
                RestructureObserver& observer) {
  BlockWriter writer(workData, workIndex, entries, flush);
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

OldPagesDropped::OldPagesDropped(InputFile& data) {
  try {
    helper_ = std::thread([&data] { data.DropCachedPages(); });
  } catch (const std::system_error&) {
  }
}

OldPagesDropped::~OldPagesDropped() {
  if (helper_.joinable()) helper_.join();
}
