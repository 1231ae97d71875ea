#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RestructureObserver.h"
#include "StaticsIndexEntry.h"

// An index and a data file in memory. Every entry starts as an empty marker
// with a Trailer of its own, so that a test sees a Trailer that moved.
struct PairFixture {
  explicit PairFixture(uint32_t entryCount = kEntryCount);

  // Sets entry n's fields; its Trailer stays.
  void SetEntry(uint32_t n, uint32_t offset, uint32_t length);
  // Appends bytes to the data file and returns the offset they start at.
  uint32_t AddData(const std::string& bytes);
  // AddData of a block of length bytes, each distinct from its neighbours.
  uint32_t AddBlock(uint32_t length);

  std::string Index;
  std::string Data;
};

// The 32-bit field of bytes that starts at byte at (Coding.h's little-endian form).
inline uint32_t Fixed32At(const std::string& bytes, size_t at) {
  return DecodeFixed32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// A pair laid out on a fixture of at least kLayoutEntries entries, one row of the tables
// that take the same layouts (the plan's test, the run's).
struct PairLayout {
  const char* Name;
  std::function<void(PairFixture&)> Build;
};
inline constexpr uint32_t kLayoutEntries = 64;
void PrintTo(const PairLayout& layout, std::ostream* os);
// The layouts every such table takes, then own: no entry in use; each kind of empty entry
// beside the smallest block; blocks shared, overlapping and in reverse order, one in the last
// entry of kLayoutEntries.
std::vector<PairLayout> SharedLayoutsAnd(std::vector<PairLayout> own);

// The normal form, computed plainly, for comparison with what a run writes.
struct NormalPair {
  std::string Index;
  std::string Data;
};
NormalPair ExpectedNormalForm(const std::string& index, const std::string& data,
                              uint32_t entryCount = kEntryCount);

// A small pair of entryCount entries that a run changes in every way it can: unreferenced
// bytes, blocks out of order, one block named twice, an overlap, an entry at the very end.
PairFixture MixedPair(uint32_t entryCount);
// MixedPair's normal form: a run rewrites it into the very same bytes, so that each of its
// files and each of the run's copies hold one content, the old and the new at once.
PairFixture NormalFormPair(uint32_t entryCount);

// Records what a run reports.
struct RecordingObserver final : RestructureObserver {
  void ShowStatus(const std::string& text) override {
    NoteThread();
    Statuses.push_back(text);
  }
  void StartProgress(uint32_t total) override {
    NoteThread();
    Total = total;
    Position = 0;
    ++Starts;
  }
  void StepProgress() override {
    NoteThread();
    ++Position;
  }

  std::string LastStatus() const { return Statuses.empty() ? "" : Statuses.back(); }

  std::vector<std::string> Statuses;
  uint32_t Total = 0;
  uint32_t Position = 0;
  int Starts = 0;
  // Calls that came on another thread than the one that made the observer:
  // the window can take them on its own thread only.
  int CallsOnOtherThreads = 0;

 private:
  void NoteThread() {
    if (std::this_thread::get_id() != owner_) ++CallsOnOtherThreads;
  }
  std::thread::id owner_ = std::this_thread::get_id();
};
