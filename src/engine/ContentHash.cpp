#include "ContentHash.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#define XXH_INLINE_ALL
#include "xxhash.h"

struct StreamHash::State {
  XXH3_state_t xxh;
};

StreamHash::StreamHash() : state_(std::make_unique<State>()) { XXH3_128bits_reset(&state_->xxh); }
StreamHash::~StreamHash() = default;

void StreamHash::Add(const void* bytes, size_t n) {
  XXH3_128bits_update(&state_->xxh, bytes, n);
  size_ += n;
}

ContentHash StreamHash::Result() const {
  const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
  return ContentHash{size_, h.low64, h.high64};
}

ContentHash HashOfBytes(const void* bytes, size_t size) {
  const XXH128_hash_t h = XXH3_128bits(bytes, size);
  return ContentHash{size, h.low64, h.high64};
}

uint64_t Checksum64(const void* bytes, size_t size) { return XXH3_64bits(bytes, size); }

ContentHash HashOfFile(InputFile& file) {
  // Plain values only inside the mapping's body: a fault there jumps out.
  ContentHash result{};
  bool mapped = false;
  file.WithMapping([&](const uint8_t* map) {
    if (map == nullptr) return;
    const XXH128_hash_t h = XXH3_128bits(map, static_cast<size_t>(file.Size()));
    result = ContentHash{file.Size(), h.low64, h.high64};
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

struct BackgroundHashes::State {
  ContentHash first, second;
  std::exception_ptr failed;
  std::thread helper;
  uint64_t total = 0;
  std::atomic<uint64_t> read{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> abandon{false};
};

BackgroundHashes::BackgroundHashes(InputFile& first, InputFile& second)
    : state_(std::make_unique<State>()) {
  state_->total = first.Size() + second.Size();
  state_->helper = std::thread([this, &first, &second] {
    State& s = *state_;
    try {
      s.first = HashByReading(first, &s.read, &s.abandon);
      s.second = HashByReading(second, &s.read, &s.abandon);
    } catch (...) {
      s.failed = std::current_exception();
    }
    s.ended.store(true, std::memory_order_release);
  });
}

BackgroundHashes::~BackgroundHashes() {
  state_->abandon = true;
  if (state_->helper.joinable()) state_->helper.join();
}

std::pair<ContentHash, ContentHash> BackgroundHashes::Results() {
  if (state_->helper.joinable()) state_->helper.join();
  if (state_->failed) std::rethrow_exception(state_->failed);
  return {state_->first, state_->second};
}

uint64_t BackgroundHashes::BytesRead() const {
  return state_->read.load(std::memory_order_relaxed);
}
uint64_t BackgroundHashes::Total() const { return state_->total; }
bool BackgroundHashes::Ended() const { return state_->ended.load(std::memory_order_acquire); }
