#include "BlockCopy.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "CompilerBuiltins.h"
#include "Exception.h"
#include "NormalForm.h"
#include "StaticsIndexEntry.h"

namespace {

// The copy buffer, the unit of a piece below.
constexpr size_t kCopyBufferSize = 280000;
// The packed data reaches the work data file in pieces of four copy buffers,
// one write each: writes of about a MiB leave the disk less work per byte than
// writes of one.
constexpr size_t kPieceSize = 4 * kCopyBufferSize;
// Helpers gathering pieces from a mapped data input. With blocks in random
// order the gathering waits on memory; two keep one gathering while the other
// writes.
constexpr size_t kMappedGatherers = 2;
constexpr size_t kPrefetchDistance = 16;
// Above this size dropping the old data's pages takes longer than the final
// sync it overlaps, and the run waits for it.
constexpr uint64_t kLargestDropped = uint64_t{512} << 20;

// Where a piece of the packed data begins. Every piece but the first opens
// with (the rest of) the block of an entry that the piece before rewrites;
// the entry is named by its byte offset in the entries.
struct PieceStart {
  size_t entry = 0;
  bool opensWithBlock = false;
  uint64_t source = 0;  // where the piece's part of that block lies in the data input
  uint32_t left = 0;    // bytes of the block from source on
};

// Each entry is rewritten by the gatherer of one piece alone: piece k owns
// the entries from FirstOwned(pieces[k]) up to FirstOwned(pieces[k + 1]),
// whose blocks begin in it (and the entries marked empty between them).
size_t FirstOwned(const PieceStart& start) {
  return start.entry + (start.opensWithBlock ? kEntrySize : 0);
}

// Cuts the packed data into pieces of kPieceSize bytes (the last one shorter),
// plus one start past the last entry that ends the last piece.
std::vector<PieceStart> CutIntoPieces(const std::vector<uint8_t>& entries) {
  std::vector<PieceStart> pieces{PieceStart{}};
  uint64_t next = kPieceSize;
  WalkNormalForm(entries.data(), entries.size() / kEntrySize,
                 [&](uint32_t n, const StaticsIndexEntry& entry, uint64_t offset) {
                   if (!entry.IsInUse()) return true;
                   while (offset + entry.BlockLength > next) {
                     const auto skip = static_cast<uint32_t>(next - offset);
                     pieces.push_back({n * kEntrySize, true, uint64_t{entry.BlockOffset} + skip,
                                       entry.BlockLength - skip});
                     next += kPieceSize;
                   }
                   return true;
                 });
  pieces.push_back({entries.size(), false, 0, 0});
  return pieces;
}

// The mapped data input as a gatherer reads it, asking for the blocks of later
// entries in advance.
//
// Blocks lie anywhere in the data input; fetching one from memory only when it
// is copied stalls on every cache and TLB miss. Asking for the blocks of later
// entries in advance keeps many of those misses in flight at once.
class MappedSource {
 public:
  explicit MappedSource(const uint8_t* map) : map_(map) {}

  void Copy(uint64_t offset, size_t n, uint8_t* out) { std::memcpy(out, map_ + offset, n); }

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
class ReadSource {
 public:
  ReadSource(InputFile& file, const std::string& path)
      : file_(file), path_(path), window_(std::make_unique_for_overwrite<uint8_t[]>(kWindowSize)) {}

  void Copy(uint64_t offset, size_t n, uint8_t* out) {
    while (n > 0) {
      if (offset < start_ || offset >= start_ + filled_) Fill(offset);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, start_ + filled_ - offset));
      std::memcpy(out, window_.get() + (offset - start_), take);
      offset += take;
      out += take;
      n -= take;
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
    if (filled_ == 0) throw FileReadError(path_, "The file shrank during the run");
  }

  InputFile& file_;
  const std::string& path_;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

// Gathers piece k of the packed data into out and rewrites the entries it owns
// into the normal form. Returns the piece's length.
template <class Source>
size_t GatherPiece(std::vector<uint8_t>& entries, const std::vector<PieceStart>& pieces, size_t k,
                   Source& source, uint8_t* out) {
  const PieceStart& start = pieces[k];
  const uint64_t pieceAt = uint64_t{k} * kPieceSize;
  size_t used = 0;
  if (start.opensWithBlock) {
    // The piece before rewrites this block's entry: its place is read from
    // the start, never from the entry.
    used = std::min<size_t>(start.left, kPieceSize);
    source.Copy(start.source, used, out);
  }
  const size_t end = FirstOwned(pieces[k + 1]);
  for (size_t at = FirstOwned(start); at < end; at += kEntrySize) {
    const size_t ahead = at + kPrefetchDistance * kEntrySize;
    if (ahead < end) {
      const auto later = StaticsIndexEntry::Decode(&entries[ahead]);
      if (later.IsInUse()) source.Prefetch(later);
    }
    uint8_t* bytes = &entries[at];
    const auto entry = StaticsIndexEntry::Decode(bytes);
    // The offsets were checked to fit 32 bits before the copy.
    EncodeNormalForm(bytes, entry, static_cast<uint32_t>(pieceAt + used));
    if (!entry.IsInUse()) continue;
    // The rest of a block that ends in a later piece is that piece's to copy.
    const size_t take = std::min<size_t>(entry.BlockLength, kPieceSize - used);
    source.Copy(entry.BlockOffset, take, out + used);
    used += take;
  }
  return used;
}

// Copies the pieces on helper threads and writes them in order.
//
// Each helper takes the next piece, gathers it into its own buffer, waits for
// its turn and appends it to the work data file (handing the write to the
// background flush), then the entries that are now final to the work index
// file. So both files only grow by appending, through the same calls as a
// copy on one thread, while one helper gathers and another writes. The
// caller's thread steps the observer once per entry, in order, once the
// entry's piece is written, and is the only thread that calls it.
//
// The helpers call nothing but the source's reads (a mapped input's under
// InputFile::ReadMapped), the two files' Append and flush.Appended(). The
// first failure a helper meets is kept and thrown on the caller's thread;
// every helper then stops. The helpers are joined before the object is gone,
// on every path, a stop request by the observer included.
class PieceCopy {
 public:
  PieceCopy(std::vector<uint8_t>& entries, OutputFile& data, OutputFile& index,
            BackgroundFlush& flush)
      : entries_(entries),
        data_(data),
        index_(index),
        flush_(flush),
        pieces_(CutIntoPieces(entries)) {}

  PieceCopy(const PieceCopy&) = delete;
  PieceCopy& operator=(const PieceCopy&) = delete;

  // Copies every piece with up to gatherers helpers, each reading through its
  // own makeSource() and running each piece's gathering through read (which
  // must run it). Without any thread the caller's thread copies each piece
  // itself. False when stop was requested before the last step. The helpers
  // are joined before this returns or throws.
  template <class Source>
  bool Run(size_t gatherers, const std::function<Source()>& makeSource,
           const std::function<void(const std::function<void()>&)>& read,
           RestructureObserver& observer, const StopToken& stop) {
    Helpers helpers{*this, {}};
    paced_ = true;
    for (size_t i = 0; i < gatherers; ++i) {
      try {
        helpers.threads.emplace_back([this, &makeSource, &read] { Gather(makeSource, read); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none
      }
    }
    if (helpers.threads.empty()) {
      paced_ = false;  // no other thread: nothing to pace
      Gather(makeSource, read);
    }
    return StepWrittenEntries(observer, stop);
  }

 private:
  // Stops the helpers and joins them, however Run ends.
  struct Helpers {
    PieceCopy& copy;
    std::vector<std::thread> threads;
    ~Helpers() {
      {
        std::lock_guard lock(copy.mutex_);
        copy.stopping_ = true;
      }
      copy.changed_.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  };

  size_t PieceCount() const { return pieces_.size() - 1; }

  template <class Source>
  void Gather(const std::function<Source()>& makeSource,
              const std::function<void(const std::function<void()>&)>& read) {
    try {
      Source source = makeSource();
      auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kPieceSize);
      for (;;) {
        size_t k;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock,
                        [&] { return stopping_ || !paced_ || nextPiece_ < stepped_ + kAhead; });
          if (stopping_ || nextPiece_ == PieceCount()) return;
          k = nextPiece_++;
        }
        size_t size = 0;
        read([&] { size = GatherPiece(entries_, pieces_, k, source, buffer.get()); });
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || written_ == k; });
          if (stopping_) return;
        }
        // Only the piece whose turn it is gets here.
        if (size > 0) {
          data_.Append(buffer.get(), size);
          flush_.Appended();
        }
        const size_t final = FirstOwned(pieces_[k + 1]);
        if (final > indexWritten_) {
          index_.Append(entries_.data() + indexWritten_, final - indexWritten_);
          indexWritten_ = final;
        }
        {
          std::lock_guard lock(mutex_);
          ++written_;
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stopping_ = true;
      }
      changed_.notify_all();
    }
  }

  // Steps the observer for each entry as its piece is written, looking at
  // stop before each step; throws the helpers' first failure.
  bool StepWrittenEntries(RestructureObserver& observer, const StopToken& stop) {
    size_t stepped = 0;  // bytes of entries stepped
    for (size_t k = 0; k < PieceCount(); ++k) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || written_ > k; });
        if (failure_) std::rethrow_exception(failure_);
      }
      const size_t final = FirstOwned(pieces_[k + 1]);
      for (; stepped < final; stepped += kEntrySize) {
        if (stop.Requested()) return false;
        observer.StepProgress();
      }
      {
        std::lock_guard lock(mutex_);
        stepped_ = k + 1;
      }
      changed_.notify_all();
    }
    return true;
  }

  std::vector<uint8_t>& entries_;
  OutputFile& data_;
  OutputFile& index_;
  BackgroundFlush& flush_;
  const std::vector<PieceStart> pieces_;
  size_t indexWritten_ = 0;  // bytes of entries in the work index file; the writing helper's

  std::mutex mutex_;
  std::condition_variable changed_;
  // A helper gathers no further than kAhead pieces past the last piece
  // stepped, so that the progress follows the reads closely: what the
  // observer sees of the run lies at most that far behind the copy (and a
  // file changed under the run at a step is read after it, but for those
  // pieces). Off when the caller's thread copies alone.
  static constexpr size_t kAhead = kMappedGatherers + 1;
  bool paced_ = false;
  size_t nextPiece_ = 0;  // the next piece to gather
  size_t written_ = 0;    // pieces written
  size_t stepped_ = 0;    // pieces whose entries the observer was stepped through
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace

bool CopyBlocks(std::vector<uint8_t>& entries, InputFile& data, const std::string& dataPath,
                OutputFile& workData, OutputFile& workIndex, BackgroundFlush& flush,
                RestructureObserver& observer, const StopToken& stop) {
  bool complete = false;
  data.WithMapping([&](const uint8_t* map) {
    // Every read of the mapping runs under ReadMapped, whose fault throws, so
    // that this body only ever ends by returning or throwing, the helpers
    // joined before the mapping goes.
    PieceCopy copy(entries, workData, workIndex, flush);
    if (map != nullptr) {
      complete = copy.Run<MappedSource>(
          kMappedGatherers, [map] { return MappedSource(map); },
          [&data](const std::function<void()>& gather) { data.ReadMapped(gather); }, observer,
          stop);
    } else {
      // One gatherer: reads at an offset may move the file position on some
      // systems, which two at once would leave in doubt.
      complete = copy.Run<ReadSource>(
          1, [&data, &dataPath] { return ReadSource(data, dataPath); },
          [](const std::function<void()>& gather) { gather(); }, observer, stop);
    }
  });
  return complete;
}

OldDataPageRelease::OldDataPageRelease(InputFile& data) {
  if (data.Size() > kLargestDropped) return;
  try {
    helper_ = std::thread([&data] { data.DropCachedPages(); });
  } catch (const std::system_error&) {
  }
}

OldDataPageRelease::~OldDataPageRelease() {
  if (helper_.joinable()) helper_.join();
}
