#include "BlockCopy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "CompilerBuiltins.h"
#include "ContentHash.h"
#include "Exception.h"
#include "StaticsIndexEntry.h"

namespace {

// Helpers gathering pieces from a mapped data input. With blocks in random
// order the gathering waits on memory; two keep one gathering while the other
// writes.
constexpr size_t kMappedGatherers = 2;
constexpr size_t kPrefetchDistance = 16;
// How often a gathering looks whether the run stopped, in entries.
constexpr uint32_t kAbandonCheckEvery = 256;
// How often the caller's thread looks at the progress of the reads beside the
// copy, and at a stop request, while no piece is written.
constexpr std::chrono::milliseconds kProgressPoll{20};
// Above this size dropping the old data's pages takes longer than the final
// sync it overlaps, and the run waits for it.
constexpr uint64_t kLargestDropped = uint64_t{512} << 20;

// The pieces of the packed data, as the plan cut it: piece k holds bytes
// [k * size, (k + 1) * size) of it. Every piece but the first opens with (the
// rest of) the block of the entry the plan noted at its start; each entry is
// the gatherer of one piece's alone to read, the one its block begins in.
class Pieces {
 public:
  explicit Pieces(const NormalFormPlan& plan) : plan_(plan), cuts_(plan.Cuts()) {}

  size_t Count() const { return cuts_.size() + 1; }
  uint64_t Size() const { return plan_.CutEvery(); }
  // The entry whose block piece k (k > 0) opens with.
  uint32_t OpeningEntry(size_t k) const { return cuts_[k - 1]; }
  // The entries whose blocks begin in piece k: from FirstOwned(k) up to
  // FirstOwned(k + 1), with the empty entries between them.
  uint32_t FirstOwned(size_t k) const {
    if (k == 0) return 0;
    return k == Count() ? plan_.EntryCount() : cuts_[k - 1] + 1;
  }

 private:
  const NormalFormPlan& plan_;
  const std::vector<uint32_t>& cuts_;
};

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

  void Prefetch(const NormalFormPlan::Block& block) {
    const uint8_t* start = map_ + block.Source;
    const size_t lines = std::min<size_t>(kPrefetchLines, (block.Length + 63) / 64);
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

  void Prefetch(const NormalFormPlan::Block&) {}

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

// Gathers piece k of the packed data into out. Returns the piece's length, or
// 0 once abandon is set or stop requested: a run that stops waits for no more
// reads.
template <class Source>
size_t GatherPiece(const NormalFormPlan& plan, const Pieces& pieces, size_t k, Source& source,
                   uint8_t* out, const std::atomic<bool>& abandon, const StopToken& stop) {
  const size_t size = static_cast<size_t>(pieces.Size());
  size_t used = 0;
  if (k > 0) {
    const NormalFormPlan::Block opening = plan.BlockOf(pieces.OpeningEntry(k));
    const uint64_t skip = uint64_t{k} * size - opening.Packed;
    used = static_cast<size_t>(std::min<uint64_t>(opening.Length - skip, size));
    source.Copy(opening.Source + skip, used, out);
  }
  const uint32_t end = pieces.FirstOwned(k + 1);
  for (uint32_t n = pieces.FirstOwned(k); n < end; ++n) {
    // On a slow disk a piece of small blocks takes many reads.
    if (n % kAbandonCheckEvery == 0 &&
        (abandon.load(std::memory_order_relaxed) || stop.Requested())) {
      return 0;
    }
    const uint32_t ahead = n + kPrefetchDistance;
    if (ahead < end && plan.InUse(ahead)) source.Prefetch(plan.BlockOf(ahead));
    if (!plan.InUse(n)) continue;
    const NormalFormPlan::Block block = plan.BlockOf(n);
    // The rest of a block that ends in a later piece is that piece's to copy.
    const size_t take = std::min<size_t>(block.Length, size - used);
    source.Copy(block.Source, take, out + used);
    used += take;
  }
  return used;
}

// Copies the pieces on helper threads and writes them in order.
//
// Each helper takes the next piece, gathers it into its own buffer, waits for
// its turn and appends it to the work data file (at the pace the background
// flush allows), then the entries that are now final to the work index file.
// So both files only grow by appending, through the same calls as a copy on
// one thread, while one helper gathers and another writes. The helpers start
// gathering at once, while the caller's thread gets the work files ready; no
// helper writes before it has them.
//
// The caller's thread steps the observer through the entries, in order, as the
// bytes of the copy's part of the run get done: those written of the packed
// data, and those read by the hashing beside it (the old pair read whole), so
// that a slow disk shows the run moving while either goes on. It is the only
// thread that calls the observer, and it looks at a stop request before each
// step and between its waits. The last entry is stepped once every piece is
// written and the hashing has ended.
//
// The helpers call nothing but the source's reads (a mapped input's under
// InputFile::ReadMapped), the two files' Append and the flush's pacing. The
// first failure a helper meets is kept and thrown on the caller's thread;
// every helper then stops. The helpers are joined before the object is gone,
// on every path, a stop request by the observer included.
class PieceCopy {
 public:
  explicit PieceCopy(const NormalFormPlan& plan) : plan_(plan), pieces_(plan) {}

  PieceCopy(const PieceCopy&) = delete;
  PieceCopy& operator=(const PieceCopy&) = delete;

  // Copies every piece with up to gatherers helpers, each reading through its
  // own makeSource() and running each piece's gathering through read (which
  // must run it), and writing to what prepare returns. Without any thread the
  // caller's thread copies each piece itself, once prepare has returned.
  // False when prepare returned nothing or stop was requested before the last
  // step. The helpers are joined before this returns or throws.
  template <class Source>
  bool Run(size_t gatherers, const std::function<Source()>& makeSource,
           const std::function<void(const std::function<void()>&)>& read,
           const std::function<std::optional<CopyOutputs>()>& prepare,
           RestructureObserver& observer, const StopToken& stop) {
    Helpers helpers{*this, {}};
    paced_ = true;
    for (size_t i = 0; i < gatherers; ++i) {
      try {
        helpers.Threads.emplace_back(
            [this, &makeSource, &read, &stop] { Gather(makeSource, read, stop); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none
      }
    }
    const std::optional<CopyOutputs> outputs = prepare();
    if (!outputs) return false;
    {
      std::lock_guard lock(mutex_);
      outputs_ = *outputs;
    }
    changed_.notify_all();
    if (helpers.Threads.empty()) {
      paced_ = false;  // no other thread: nothing to pace
      Gather(makeSource, read, StopToken());
    }
    bool complete = false;
    try {
      complete = StepEntries(observer, stop);
    } catch (...) {
      Abandon();
      throw;
    }
    if (!complete) Abandon();
    return complete;
  }

 private:
  // Stops the helpers and joins them, however Run ends.
  struct Helpers {
    PieceCopy& Copy;
    std::vector<std::thread> Threads;
    ~Helpers() {
      {
        std::lock_guard lock(Copy.mutex_);
        Copy.stopping_ = true;
      }
      Copy.changed_.notify_all();
      for (std::thread& thread : Threads) thread.join();
    }
  };

  size_t PieceCount() const { return pieces_.Count(); }

  // For a run that ends before the last step: the helpers read, wait and
  // write no more than what is under way, and the flush starts no other.
  void Abandon() {
    abandoned_ = true;
    BackgroundFlush* flush = nullptr;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (outputs_) flush = outputs_->Flush;
    }
    changed_.notify_all();
    if (flush != nullptr) flush->Release();
  }

  // Whether piece k may be gathered now: a helper gathers no further than
  // kAhead pieces past the part of the packed data the steps have shown, so
  // that what the observer sees of the run lies at most that far behind the
  // copy (and a file changed under the run at a step is read after it, but
  // for those pieces). In bytes, never in entries: the steps follow the
  // bytes, which never wait for this.
  bool MayGather(size_t k) const {
    if (!paced_ || plan_.EntryCount() == 0) return true;
    const uint64_t shown = uint64_t{stepped_} * PieceCount() / plan_.EntryCount();
    return k < shown + kAhead;
  }

  template <class Source>
  void Gather(const std::function<Source()>& makeSource,
              const std::function<void(const std::function<void()>&)>& read,
              const StopToken& stop) {
    try {
      Source source = makeSource();
      const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(pieces_.Size());
      for (;;) {
        size_t k;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] {
            return stopping_ || nextPiece_ == PieceCount() || MayGather(nextPiece_);
          });
          if (stopping_ || nextPiece_ == PieceCount()) return;
          k = nextPiece_++;
        }
        size_t size = 0;
        read(
            [&] { size = GatherPiece(plan_, pieces_, k, source, buffer.get(), abandoned_, stop); });
        CopyOutputs out;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || (outputs_ && written_ == k); });
          if (stopping_) return;
          out = *outputs_;
        }
        // Only the piece whose turn it is gets here. A run that stops writes nothing more to
        // the files it removes: no write waits for the caller to see the stop.
        if (stop.Requested()) return;
        if (size > 0) {
          if (!out.Flush->MayAppend() || stop.Requested()) return;
          out.Data->Append(buffer.get(), size);
          out.Flush->Appended(size);
        }
        if (stop.Requested()) return;
        // The entries whose blocks begin in this piece are final now.
        const size_t final = size_t{pieces_.FirstOwned(k + 1)} * kEntrySize;
        if (final > indexWritten_) {
          out.Index->Append(plan_.Index() + indexWritten_, final - indexWritten_);
          indexWritten_ = final;
        }
        {
          std::lock_guard lock(mutex_);
          ++written_;
          writtenBytes_ += size;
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

  // The entries the bytes done so far stand for; every entry once all is done.
  uint32_t EntriesDone(const BackgroundHashes* hashes) const {
    const uint32_t entries = plan_.EntryCount();
    const bool hashed = hashes == nullptr || hashes->Ended();
    if (written_ == PieceCount() && hashed) return entries;
    const uint64_t readTotal = hashes != nullptr ? hashes->Total() : 0;
    const uint64_t read = hashed ? readTotal : std::min(hashes->BytesRead(), readTotal);
    const uint64_t total = readTotal + plan_.PackedSize();
    if (total == 0 || entries == 0) return 0;
    const double done = static_cast<double>(entries) * static_cast<double>(read + writtenBytes_) /
                        static_cast<double>(total);
    return static_cast<uint32_t>(std::min<double>(done, entries - 1));
  }

  // Steps the observer up to the entries the bytes done stand for, looking at
  // stop before each step and between waits; throws the helpers' first
  // failure.
  bool StepEntries(RestructureObserver& observer, const StopToken& stop) {
    const uint32_t entries = plan_.EntryCount();
    uint32_t stepped = 0;
    for (;;) {
      uint32_t target;
      {
        std::unique_lock lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        target = EntriesDone(outputs_->Hashes);
        if (target == stepped && stepped < entries) {
          changed_.wait_for(lock, kProgressPoll);
          if (failure_) std::rethrow_exception(failure_);
          target = EntriesDone(outputs_->Hashes);
        }
      }
      if (stop.Requested()) return false;
      for (; stepped < target; ++stepped) {
        if (stop.Requested()) return false;
        observer.StepProgress();
      }
      if (stepped == entries) return true;
      {
        std::lock_guard lock(mutex_);
        stepped_ = stepped;
      }
      changed_.notify_all();
    }
  }

  const NormalFormPlan& plan_;
  const Pieces pieces_;
  size_t indexWritten_ = 0;  // bytes of entries in the work index file; the writing helper's

  std::mutex mutex_;
  std::condition_variable changed_;
  static constexpr size_t kAhead = kMappedGatherers + 1;
  bool paced_ = false;                  // off when the caller's thread copies alone
  std::optional<CopyOutputs> outputs_;  // none until the caller has them ready
  size_t nextPiece_ = 0;                // the next piece to gather
  size_t written_ = 0;                  // pieces written
  uint64_t writtenBytes_ = 0;           // bytes of the packed data written
  uint32_t stepped_ = 0;                // entries the observer was stepped through
  bool stopping_ = false;
  std::atomic<bool> abandoned_{false};  // read by the gatherings without the lock
  std::exception_ptr failure_;
};

}  // namespace

bool CopyBlocks(const NormalFormPlan& plan, InputFile& data, const std::string& dataPath,
                const std::function<std::optional<CopyOutputs>()>& prepare,
                RestructureObserver& observer, const StopToken& stop) {
  if (!plan.Fits()) {
    // A block past the end of the data, or beyond 32-bit offsets, which no
    // helper may read: prepare's checks refuse the plan first.
    if (prepare()) throw std::logic_error("a copy of a plan that does not fit");
    return false;
  }
  bool complete = false;
  data.WithMapping([&](const uint8_t* map) {
    // Every read of the mapping runs under ReadMapped, whose fault throws, so
    // that this body only ever ends by returning or throwing, the helpers
    // joined before the mapping goes.
    PieceCopy copy(plan);
    // The old pair's hashing reads this mapping: it ends before the mapping goes.
    BackgroundHashes* hashes = nullptr;
    struct StopHashes {
      BackgroundHashes*& Hashes;
      ~StopHashes() {
        if (Hashes != nullptr) Hashes->Stop();
      }
    } stopHashes{hashes};
    const auto prepareAndHash = [&]() -> std::optional<CopyOutputs> {
      std::optional<CopyOutputs> outputs = prepare();
      if (outputs && outputs->Hashes != nullptr) {
        outputs->Hashes->Start(map);
        hashes = outputs->Hashes;
      }
      return outputs;
    };
    if (map != nullptr) {
      complete = copy.Run<MappedSource>(
          kMappedGatherers, [map] { return MappedSource(map); },
          [&data](const std::function<void()>& gather) { data.ReadMapped(gather); }, prepareAndHash,
          observer, stop);
    } else {
      // One gatherer: reads at an offset may move the file position on some
      // systems, which two at once would leave in doubt.
      complete = copy.Run<ReadSource>(
          1, [&data, &dataPath] { return ReadSource(data, dataPath); },
          [](const std::function<void()>& gather) { gather(); }, prepareAndHash, observer, stop);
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
