#include "ContentHash.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "Processors.h"

// On x86-64 the build targets every processor, whose SSE2 gives XXH3 a
// quarter of what AVX-512 does; the wider units' loops are compiled beside it
// for those processors alone and chosen when the program runs. Not on
// Windows: MinGW's GCC does not align the stack for the 32- and 64-byte
// values such loops may spill there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define TARNWICK_WIDER_UNITS 1
// GCC 12 warns about the AVX-512 header's own deliberately undefined values
// where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define XXH_X86DISPATCH
#define XXH_DISPATCH_AVX2 1
#define XXH_DISPATCH_AVX512 1
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
#define XXH_TARGET_AVX512 __attribute__((__target__("avx512f")))
#endif
#define XXH_INLINE_ALL
#include "xxhash.h"

namespace {

// A long input at once, and a piece of a stream, on one unit. Inputs up to
// XXH3_MIDSIZE_MAX take no vector loop at all.
struct Kernel {
  XXH128_hash_t (*hashLong)(const void* input, size_t len);
  void (*update)(XXH3_state_t* state, const void* input, size_t len);
};

XXH128_hash_t HashLongBaseline(const void* input, size_t len) {
  return XXH3_hashLong_128b_internal(input, len, XXH3_kSecret, sizeof(XXH3_kSecret),
                                     XXH3_accumulate_512, XXH3_scrambleAcc);
}
void UpdateBaseline(XXH3_state_t* state, const void* input, size_t len) {
  XXH3_update(state, static_cast<const xxh_u8*>(input), len, XXH3_accumulate_512, XXH3_scrambleAcc);
}

#ifdef TARNWICK_WIDER_UNITS
// Not inlined: the vector instructions must stay inside these functions,
// which run only where the processor has them.
__attribute__((noinline, target("avx2"))) XXH128_hash_t HashLongAvx2(const void* input,
                                                                     size_t len) {
  return XXH3_hashLong_128b_internal(input, len, XXH3_kSecret, sizeof(XXH3_kSecret),
                                     XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
}
__attribute__((noinline, target("avx2"))) void UpdateAvx2(XXH3_state_t* state, const void* input,
                                                          size_t len) {
  XXH3_update(state, static_cast<const xxh_u8*>(input), len, XXH3_accumulate_512_avx2,
              XXH3_scrambleAcc_avx2);
}
__attribute__((noinline, target("avx512f"))) XXH128_hash_t HashLongAvx512(const void* input,
                                                                          size_t len) {
  return XXH3_hashLong_128b_internal(input, len, XXH3_kSecret, sizeof(XXH3_kSecret),
                                     XXH3_accumulate_512_avx512, XXH3_scrambleAcc_avx512);
}
__attribute__((noinline, target("avx512f"))) void UpdateAvx512(XXH3_state_t* state,
                                                               const void* input, size_t len) {
  XXH3_update(state, static_cast<const xxh_u8*>(input), len, XXH3_accumulate_512_avx512,
              XXH3_scrambleAcc_avx512);
}
#endif

Kernel KernelOf(VectorUnit unit) {
  switch (unit) {
#ifdef TARNWICK_WIDER_UNITS
    case VectorUnit::kAvx2:
      return {HashLongAvx2, UpdateAvx2};
    case VectorUnit::kAvx512:
      return {HashLongAvx512, UpdateAvx512};
#endif
    default:
      return {HashLongBaseline, UpdateBaseline};
  }
}

// The processor's answer asked once. The library's check covers the system's
// side too: a unit whose registers the system does not save is not usable.
const std::vector<VectorUnit>& Usable() {
  static const std::vector<VectorUnit> units = [] {
    std::vector<VectorUnit> found{VectorUnit::kBaseline};
#ifdef TARNWICK_WIDER_UNITS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) found.push_back(VectorUnit::kAvx2);
    if (__builtin_cpu_supports("avx512f")) found.push_back(VectorUnit::kAvx512);
#endif
    return found;
  }();
  return units;
}

VectorUnit Widest() { return Usable().back(); }

XXH128_hash_t HashOn(VectorUnit unit, const void* bytes, size_t size) {
  if (size <= XXH3_MIDSIZE_MAX) return XXH3_128bits(bytes, size);
  return KernelOf(unit).hashLong(bytes, size);
}

}  // namespace

std::vector<VectorUnit> UsableVectorUnits() { return Usable(); }

struct StreamHash::State {
  XXH3_state_t xxh;
};

StreamHash::StreamHash() : StreamHash(Widest()) {}

StreamHash::StreamHash(VectorUnit unit) : state_(std::make_unique<State>()), unit_(unit) {
  XXH3_128bits_reset(&state_->xxh);
}

StreamHash::~StreamHash() = default;

void StreamHash::Add(const void* bytes, size_t n) {
  KernelOf(unit_).update(&state_->xxh, bytes, n);
  size_ += n;
}

ContentHash StreamHash::Result() const {
  const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
  return ContentHash{size_, h.low64, h.high64};
}

ContentHash HashOfBytes(const void* bytes, size_t size) {
  return HashOfBytesOn(Widest(), bytes, size);
}

ContentHash HashOfBytesOn(VectorUnit unit, const void* bytes, size_t size) {
  const XXH128_hash_t h = HashOn(unit, bytes, size);
  return ContentHash{size, h.low64, h.high64};
}

uint64_t Checksum64(const void* bytes, size_t size) { return XXH3_64bits(bytes, size); }

ContentHash HashOfFile(InputFile& file) {
  // Plain values only inside the mapping's body: a fault there jumps out.
  ContentHash result{};
  bool mapped = false;
  file.WithMapping([&](const uint8_t* map) {
    if (map == nullptr) return;
    result = HashOfBytes(map, static_cast<size_t>(file.Size()));
    mapped = true;
  });
  if (mapped) return result;
  return HashOfFileByReading(file);
}

namespace {

// The reading of HashOfFileByReading, counting what it read into read and
// giving up (with a hash of what it read) once abandon is set.
ContentHash HashByReading(InputFile& file, std::atomic<uint64_t>* read,
                          const std::atomic<bool>* abandon) {
  StreamHash stream;
  std::vector<uint8_t> piece(1 << 20);
  for (uint64_t at = 0;;) {
    if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) break;
    const size_t got = file.ReadAt(at, piece.data(), piece.size());
    if (got == 0) break;
    stream.Add(piece.data(), got);
    at += got;
    if (read != nullptr) read->fetch_add(got, std::memory_order_relaxed);
  }
  return stream.Result();
}

}  // namespace

ContentHash HashOfFileByReading(InputFile& file) { return HashByReading(file, nullptr, nullptr); }

namespace {

// Small enough to stay in the processor's second-level cache between the read
// and the hash.
constexpr size_t kReadBackPiece = size_t{256} << 10;

// The hash has to run through a mapping in order, but much of its time goes to
// the faults that map the cached pages: helpers take those faults ahead of it,
// a stretch at a time, in files large enough to pay for the threads, where
// there are processors enough for them (those this process may run on, not
// the machine's: bound to two, the touching only takes the hash's). Nobody
// waits for them; where the hash gets first, it takes the fault itself.
constexpr size_t kTouchHelpers = 2;
constexpr unsigned kTouchingProcessors = 4;
constexpr size_t kTouchStretch = size_t{1} << 20;
constexpr uint64_t kTouchedFrom = uint64_t{8} << 20;
constexpr size_t kPage = 4096;

class TouchAhead {
 public:
  TouchAhead(OutputFile& file, const uint8_t* map, size_t size)
      : file_(file),
        map_(map),
        size_(size),
        stretches_((size + kTouchStretch - 1) / kTouchStretch) {
    for (size_t i = 0; i < kTouchHelpers; ++i) {
      try {
        helpers_.emplace_back([this] { Touch(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none
      }
    }
  }
  ~TouchAhead() {
    done_ = true;
    for (std::thread& helper : helpers_) helper.join();
  }
  TouchAhead(const TouchAhead&) = delete;
  TouchAhead& operator=(const TouchAhead&) = delete;

 private:
  void Touch() {
    try {
      // Plain values only: a fault jumps out of the read.
      file_.ReadMapped([this] {
        // The first stretch is the hash's own.
        for (size_t k; !done_.load(std::memory_order_relaxed) && (k = next_++) < stretches_;) {
          const size_t end = std::min(size_, (k + 1) * kTouchStretch);
          for (size_t at = k * kTouchStretch; at < end; at += kPage) {
            static_cast<void>(*static_cast<const volatile uint8_t*>(map_ + at));
          }
        }
      });
    } catch (...) {
      // The hash meets the same fault and reports it.
    }
  }

  OutputFile& file_;
  const uint8_t* const map_;
  const size_t size_;
  const size_t stretches_;
  std::atomic<size_t> next_{1};
  std::atomic<bool> done_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace

ContentHash HashOfWritten(OutputFile& file) {
  ContentHash result{};
  bool mapped = false;
  file.WithMapping([&](const uint8_t* map, uint64_t size) {
    if (map == nullptr) return;
    // Every read of the mapping runs under ReadMapped, whose fault throws, so
    // that this body only ever ends by returning or throwing, the helpers
    // joined before the mapping goes.
    std::optional<TouchAhead> ahead;
    if (size >= kTouchedFrom && UsableProcessors() >= kTouchingProcessors) {
      ahead.emplace(file, map, static_cast<size_t>(size));
    }
    // Plain values only inside the read: a fault there jumps out.
    file.ReadMapped([&] { result = HashOfBytes(map, static_cast<size_t>(size)); });
    mapped = true;
  });
  if (mapped) return result;
  StreamHash stream;
  std::vector<uint8_t> piece(kReadBackPiece);
  for (uint64_t at = 0;;) {
    const size_t got = file.ReadAt(at, piece.data(), piece.size());
    if (got == 0) break;
    stream.Add(piece.data(), got);
    at += got;
  }
  return stream.Result();
}

std::pair<ContentHash, ContentHash> HashesOfWritten(OutputFile& first, OutputFile& second) {
  ContentHash secondHash;
  std::exception_ptr secondFailed;
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        secondHash = HashOfWritten(second);
      } catch (...) {
        secondFailed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
    const ContentHash firstHash = HashOfWritten(first);
    return {firstHash, HashOfWritten(second)};
  }
  // Joined on every path, the first file's failure included.
  struct Join {
    std::thread& Thread;
    ~Join() { Thread.join(); }
  };
  ContentHash firstHash;
  {
    Join join{helper};
    firstHash = HashOfWritten(first);
  }
  if (secondFailed) std::rethrow_exception(secondFailed);
  return {firstHash, secondHash};
}

struct WrittenHashes::State {
  OutputFile& first;
  OutputFile& second;
  std::pair<ContentHash, ContentHash> results;
  std::exception_ptr failed;
  std::thread helper;
};

WrittenHashes::WrittenHashes(OutputFile& first, OutputFile& second)
    : state_(std::make_unique<State>(State{first, second, {}, {}, {}})) {
  try {
    state_->helper = std::thread([state = state_.get()] {
      try {
        state->results = HashesOfWritten(state->first, state->second);
      } catch (...) {
        state->failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: Results() reads both back itself.
  }
}

WrittenHashes::~WrittenHashes() {
  if (state_->helper.joinable()) state_->helper.join();
}

std::pair<ContentHash, ContentHash> WrittenHashes::Results() {
  if (!state_->helper.joinable()) return HashesOfWritten(state_->first, state_->second);
  state_->helper.join();
  if (state_->failed) std::rethrow_exception(state_->failed);
  return state_->results;
}

namespace {

constexpr size_t kHashPiece = size_t{1} << 20;

// Hashes size mapped bytes in pieces, each read under file's guard, counting
// them into read, until done or abandon is set.
void HashMappedPieces(InputFile& file, const uint8_t* map, uint64_t size, StreamHash& stream,
                      std::atomic<uint64_t>& read, const std::atomic<bool>& abandon) {
  for (uint64_t at = 0; at < size;) {
    if (abandon.load(std::memory_order_relaxed)) return;
    const auto n = static_cast<size_t>(std::min<uint64_t>(size - at, kHashPiece));
    file.ReadMapped([&] { stream.Add(map + at, n); });
    at += n;
    read.fetch_add(n, std::memory_order_relaxed);
  }
}

}  // namespace

struct BackgroundHashes::State {
  State(InputFile& i, InputFile& d) : index(i), data(d) {}
  InputFile& index;
  InputFile& data;
  ContentHash first, second;
  std::exception_ptr failed;
  std::thread helper;
  uint64_t total = 0;
  std::atomic<uint64_t> read{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> abandon{false};

  // Through map, the file's mapping, where there is one, else read; in pieces either way.
  ContentHash Hash(InputFile& file, const uint8_t* map) {
    if (map == nullptr) return HashByReading(file, &read, &abandon);
    StreamHash stream;
    HashMappedPieces(file, map, file.Size(), stream, read, abandon);
    return stream.Result();
  }
};

BackgroundHashes::BackgroundHashes(InputFile& index, InputFile& data)
    : state_(std::make_unique<State>(index, data)) {
  state_->total = index.Size() + data.Size();
}

void BackgroundHashes::Start(const uint8_t* dataMap) {
  state_->helper = std::thread([this, dataMap] {
    State& s = *state_;
    try {
      // The index through a mapping of this thread's own; each piece is read
      // under a guard of its own, whose fault throws.
      ContentHash index{};
      bool mapped = false;
      s.index.WithMapping([&](const uint8_t* map) {
        if (map == nullptr) return;
        index = s.Hash(s.index, map);
        mapped = true;
      });
      s.first = mapped ? index : s.Hash(s.index, nullptr);
      s.second = s.Hash(s.data, dataMap);
    } catch (...) {
      s.failed = std::current_exception();
    }
    s.ended.store(true, std::memory_order_release);
  });
}

void BackgroundHashes::Stop() {
  state_->abandon = true;
  if (state_->helper.joinable()) state_->helper.join();
}

BackgroundHashes::~BackgroundHashes() { Stop(); }

std::pair<ContentHash, ContentHash> BackgroundHashes::Results() {
  // Unstarted, it would give hashes of nothing, which the record must never hold.
  if (!state_->helper.joinable() && !Ended()) throw std::logic_error("old pair's hashes unstarted");
  if (state_->helper.joinable()) state_->helper.join();
  if (state_->failed) std::rethrow_exception(state_->failed);
  return {state_->first, state_->second};
}

uint64_t BackgroundHashes::BytesRead() const {
  return state_->read.load(std::memory_order_relaxed);
}
uint64_t BackgroundHashes::Total() const { return state_->total; }
bool BackgroundHashes::Ended() const { return state_->ended.load(std::memory_order_acquire); }
