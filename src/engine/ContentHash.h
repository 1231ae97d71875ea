#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "Env.h"

// A file's content as the intent record knows it: its size and a 128-bit
// checksum (XXH3) that two different contents practically never share.
struct ContentHash {
  uint64_t Size = 0;
  uint64_t Low = 0, High = 0;
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// Hashes bytes as they pass, in order, in any pieces.
class StreamHash {
 public:
  StreamHash();
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  void Add(const void* bytes, size_t n);
  ContentHash Result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint64_t size_ = 0;
};

// The hash of a whole file: through its mapping where it can be mapped (the
// pages the copy just read are still cached), else read in large pieces.
// Throws FileReadError.
ContentHash HashOfFile(InputFile& file);

// The same read with ReadAt only, in large pieces: safe on a helper thread
// while another thread reads the file through its mapping.
ContentHash HashOfFileByReading(InputFile& file);

// The hashes of files, in turn, on a helper thread from construction on, so
// that they cost the run nothing while it copies; joined on every path.
// Destroyed before Results(), it abandons the reading at its next piece: a run
// that stops needs no hash.
class BackgroundHashes {
 public:
  BackgroundHashes(InputFile& first, InputFile& second);
  ~BackgroundHashes();
  BackgroundHashes(const BackgroundHashes&) = delete;
  BackgroundHashes& operator=(const BackgroundHashes&) = delete;
  // Waits for both; throws what hashing threw (FileReadError).
  std::pair<ContentHash, ContentHash> Results();

  // How far the reading is, from any thread: bytes read of both files so far,
  // of Total() (their sizes when opened); Ended() once both are read or the
  // reading failed.
  uint64_t BytesRead() const;
  uint64_t Total() const;
  bool Ended() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of size bytes at once.
ContentHash HashOfBytes(const void* bytes, size_t size);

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
  void Sync() override { base_->Sync(); }
  void SyncData() override { base_->SyncData(); }
  FileIdentity Identity() const override { return base_->Identity(); }
  void Close() override { base_->Close(); }
  // The hash of everything appended so far.
  ContentHash Hash() const { return hash_.Result(); }

 private:
  std::unique_ptr<OutputFile> base_;
  StreamHash hash_;
};
