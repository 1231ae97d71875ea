/*
 * Computes XXH3 checksums of memory, streams and whole files, pairing the 128-bit ones with the
 * byte count. A file is hashed in one call over its mapping or piecewise through StreamHash, and
 * both give the same value for the same bytes. BackgroundHashes runs the piecewise way on its own
 * thread, whose State hands the hashes or an exception back across the join.
 */
#include "ContentHash.h"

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
    // Set last, so it is true only once a whole result is stored; otherwise the file is read
    // instead.
    mapped = true;
  });
  if (mapped) return result;
  return HashOfFileByReading(file);
}

ContentHash HashOfFileByReading(InputFile& file) {
  StreamHash stream;
  std::vector<uint8_t> piece(1 << 20);
  for (uint64_t at = 0;;) {
    const size_t got = file.ReadAt(at, piece.data(), piece.size());
    // A short read just advances at by what came; only zero bytes ends the loop.
    if (got == 0) break;
    stream.Add(piece.data(), got);
    at += got;
  }
  return stream.Result();
}

struct BackgroundHashes::State {
  ContentHash first, second;
  std::exception_ptr failed;
  std::thread helper;
};

BackgroundHashes::BackgroundHashes(InputFile& first, InputFile& second)
    : state_(std::make_unique<State>()) {
  state_->helper = std::thread([this, &first, &second] {
    try {
      state_->first = HashOfFileByReading(first);
      state_->second = HashOfFileByReading(second);
    } catch (...) {
      // An exception leaving the thread's function would terminate the process, so Results
      // rethrows it on the caller's thread.
      state_->failed = std::current_exception();
    }
  });
}

BackgroundHashes::~BackgroundHashes() {
  // The helper uses state_ and both files until it ends, and destroying a joinable thread
  // terminates.
  if (state_->helper.joinable()) state_->helper.join();
}

std::pair<ContentHash, ContentHash> BackgroundHashes::Results() {
  // The join makes the helper's writes visible here; a second call skips it.
  if (state_->helper.joinable()) state_->helper.join();
  if (state_->failed) std::rethrow_exception(state_->failed);
  return {state_->first, state_->second};
}
