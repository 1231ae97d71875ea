#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Env.h"

// A file's content as the intent record knows it: its size and a 128-bit
// checksum (XXH3) that two different contents practically never share.
struct ContentHash {
  uint64_t Size = 0;
  uint64_t Low = 0, High = 0;
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// The vector units XXH3 can run on: the same hash on each, the wider the
// faster.
enum class VectorUnit { kBaseline, kAvx2, kAvx512 };

// The units this build can use on this processor, the narrowest first. The
// hashes below use the last; Windows builds and other processors than x86-64
// have the baseline only (SSE2 there, or portable code).
std::vector<VectorUnit> UsableVectorUnits();

// Hashes bytes as they pass, in order, in any pieces.
class StreamHash {
 public:
  StreamHash();
  // On the given one of UsableVectorUnits(), for tests that hold each to the
  // same hash.
  explicit StreamHash(VectorUnit unit);
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  void Add(const void* bytes, size_t n);
  ContentHash Result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint64_t size_ = 0;
  VectorUnit unit_;
};

// The hash of a whole file: through its mapping where it can be mapped (the
// pages the copy just read are still cached), else read in large pieces.
// Throws FileReadError.
ContentHash HashOfFile(InputFile& file);

// The same read with ReadAt only, in large pieces.
ContentHash HashOfFileByReading(InputFile& file);

// The hashes of the old pair, index then data, on a helper thread from Start()
// on, so that they cost the run nothing while it copies; joined on every path.
// The index is hashed through a mapping of its own, the data through the
// copy's mapping of it (no second read of either), else both are read; in
// pieces of about 1 MiB either way, each its own guarded read of the mapping,
// so that the gauge counts them and a stop ends the hashing at the next one.
// Stopped (or destroyed) before Results(), it abandons the hashing at its next
// piece: a run that stops needs no hash.
class BackgroundHashes {
 public:
  BackgroundHashes(InputFile& index, InputFile& data);
  ~BackgroundHashes();
  BackgroundHashes(const BackgroundHashes&) = delete;
  BackgroundHashes& operator=(const BackgroundHashes&) = delete;
  // Starts the helper. dataMap is the data's mapping the caller holds (its
  // WithMapping body), or nullptr to read the data; a mapping must outlive the
  // hashing: Stop() before it goes.
  void Start(const uint8_t* dataMap);
  // Abandons the hashing at its next piece, if it has not ended, and joins it.
  void Stop();
  // Waits for both, once started; throws what hashing threw (FileReadError).
  std::pair<ContentHash, ContentHash> Results();

  // How far the hashing is, from any thread: bytes hashed of both files so
  // far, of Total() (their sizes when opened); Ended() once both are hashed or
  // the hashing failed.
  uint64_t BytesRead() const;
  uint64_t Total() const;
  bool Ended() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of size bytes at once.
ContentHash HashOfBytes(const void* bytes, size_t size);
// The same on the given one of UsableVectorUnits().
ContentHash HashOfBytesOn(VectorUnit unit, const void* bytes, size_t size);

// The hash of what file holds now, read back through the handle that wrote it:
// bytes that another program wrote into it (one that does not lock) count as
// much as the run's own, so that the result can be held against the hash of
// what the run appended (HashingOutputFile::Hash). Through its mapping where
// it can be mapped (the pages were just written, so they are cached), else
// read in pieces. Throws FileReadError naming the file.
ContentHash HashOfWritten(OutputFile& file);

// HashOfWritten of both, the second on a helper thread while this one hashes
// the first. Throws what hashing threw, the first file's failure first.
std::pair<ContentHash, ContentHash> HashesOfWritten(OutputFile& first, OutputFile& second);

// HashesOfWritten of both on a helper thread from construction on, so that
// the read-back runs while the caller makes the files durable (it reads the
// cached pages, which a sync leaves as they are); joined on every path.
class WrittenHashes {
 public:
  WrittenHashes(OutputFile& first, OutputFile& second);
  ~WrittenHashes();
  WrittenHashes(const WrittenHashes&) = delete;
  WrittenHashes& operator=(const WrittenHashes&) = delete;
  // Waits for both (or, where no thread could be had, reads them back now);
  // throws what hashing threw, the first file's failure first.
  std::pair<ContentHash, ContentHash> Results();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 bits of XXH3, for the record's own checksum.
uint64_t Checksum64(const void* bytes, size_t size);

// An output file that hashes what is appended to it, as it is appended: the
// work files' hashes cost no read of their own. Everything else passes
// through to base, which it owns.
class HashingOutputFile final : public OutputFile {
 public:
  explicit HashingOutputFile(std::unique_ptr<OutputFile> base) : base_(std::move(base)) {}
  void Append(const void* data, size_t n) override {
    base_->Append(data, n);
    hash_.Add(data, n);
  }
  void Reserve(uint64_t size) override { base_->Reserve(size); }
  void Sync() override { base_->Sync(); }
  void SyncData() override { base_->SyncData(); }
  void SyncsAwaited() override { base_->SyncsAwaited(); }
  FileIdentity Identity() const override { return base_->Identity(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return base_->ReadAt(offset, buffer, n);
  }
  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    base_->WithMapping(body);
  }
  void ReadMapped(const std::function<void()>& read) override { base_->ReadMapped(read); }
  void Close() override { base_->Close(); }
  // The hash of everything appended so far.
  ContentHash Hash() const { return hash_.Result(); }

 private:
  std::unique_ptr<OutputFile> base_;
  StreamHash hash_;
};
