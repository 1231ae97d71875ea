/*
 * Times several ways of hashing two freshly written work files and checks each result.
 * TimeReadBack builds a table of named methods, and in each round writes the pair anew through
 * WriteAsARun for each method, runs that method under the clock and compares both hashes with what
 * the output files report as written. The methods differ in hashing the files together or in turn,
 * mapped or through ReadAt, and on which vector unit. A mismatch ends the whole measurement
 * through Fail.
 */
#include "ReadBackTimes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "BenchFiles.h"
#include "BlockCopy.h"
#include "ContentHash.h"
#include "Env.h"

namespace {

using Clock = std::chrono::steady_clock;

// A work file whose mapping is refused, so that it is read back by ReadAt.
class UnmappableFile final : public OutputFile {
 public:
  explicit UnmappableFile(OutputFile& base) : base_(base) {}
  void Append(const void* data, size_t n) override { base_.Append(data, n); }
  void Sync() override { base_.Sync(); }
  void SyncData() override { base_.SyncData(); }
  FileIdentity Identity() const override { return base_.Identity(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return base_.ReadAt(offset, buffer, n);
  }
  // A null map of size 0 stands for the refusal; MappedOn tests for the same null.
  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    body(nullptr, 0);
  }
  void ReadMapped(const std::function<void()>& read) override { base_.ReadMapped(read); }
  // Does nothing because base_ is only borrowed: the WorkPair still owns the file and is asked for
  // its Hash afterwards.
  void Close() override {}

 private:
  OutputFile& base_;
};

struct WorkPair {
  std::unique_ptr<HashingOutputFile> Data, Index;
};

// The pair as a run writes it: the data in pieces of kPieceSize, each followed
// by the index entries written so far in proportion, then both synced.
WorkPair WriteAsARun(const FinishedPair& finished, const std::string& dir) {
  Env& env = Env::Default();
  WorkPair pair{std::make_unique<HashingOutputFile>(env.CreateOutput(dir + "/data.work")),
                std::make_unique<HashingOutputFile>(env.CreateOutput(dir + "/index.work"))};
  const size_t dataSize = finished.Data.size(), indexSize = finished.Index.size();
  size_t indexWritten = 0;
  for (size_t at = 0; at < dataSize; at += kPieceSize) {
    const size_t n = std::min(kPieceSize, dataSize - at);
    pair.Data->Append(finished.Data.data() + at, n);
    // Rounded down to whole 12-byte entries: with 1000 data bytes, 120 index bytes and 256 data
    // bytes written, 30 becomes 24, two entries. The last piece takes the full index size, so
    // rounding leaves nothing over.
    const size_t indexDue =
        at + n == dataSize ? indexSize : (at + n) * indexSize / dataSize / 12 * 12;
    if (indexDue > indexWritten) {
      pair.Index->Append(finished.Index.data() + indexWritten, indexDue - indexWritten);
      indexWritten = indexDue;
    }
  }
  // Needed for an empty data file: the loop above then never runs, and the whole index is written
  // here.
  if (indexWritten < indexSize) {
    pair.Index->Append(finished.Index.data() + indexWritten, indexSize - indexWritten);
  }
  pair.Data->Sync();
  pair.Index->Sync();
  return pair;
}

// The mapped hash on one vector unit, without the fallback of HashOfWritten.
ContentHash MappedOn(VectorUnit unit, OutputFile& file) {
  // Keeps its default value when no mapping is given, so a refusal is left to the hash comparison
  // in TimeReadBack.
  ContentHash hash;
  file.WithMapping([&](const uint8_t* map, uint64_t size) {
    if (map != nullptr) hash = HashOfBytesOn(unit, map, static_cast<size_t>(size));
  });
  return hash;
}

const char* UnitName(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kBaseline:
      return "baseline";
    case VectorUnit::kAvx2:
      return "AVX2";
    case VectorUnit::kAvx512:
      return "AVX-512";
  }
  return "?";
}

// Hash returns the data file's hash first and the index file's second, the order in which they are
// compared.
struct Method {
  std::string Name;
  std::function<std::pair<ContentHash, ContentHash>(OutputFile& data, OutputFile& index)> Hash;
};

}  // namespace

std::vector<ReadBackTimes> TimeReadBack(const FinishedPair& finished, const std::string& dir,
                                        int rounds) {
  std::vector<Method> methods = {
      {"both at once (the run's)",
       [](OutputFile& d, OutputFile& i) { return HashesOfWritten(d, i); }},
      {"one after the other",
       [](OutputFile& d, OutputFile& i) {
         const ContentHash data = HashOfWritten(d);
         return std::pair{data, HashOfWritten(i)};
       }},
      {"read, not mapped",
       [](OutputFile& d, OutputFile& i) {
         UnmappableFile data(d), index(i);
         return HashesOfWritten(data, index);
       }},
  };
  for (VectorUnit unit : UsableVectorUnits()) {
    methods.push_back({std::string("mapped, ") + UnitName(unit) + ", in turn",
                       [unit](OutputFile& d, OutputFile& i) {
                         const ContentHash data = MappedOn(unit, d);
                         return std::pair{data, MappedOn(unit, i)};
                       }});
  }
  // Ms gains one value a round. With rounds at 0 it stays empty, which the report's median and
  // minimum cannot take.
  std::vector<ReadBackTimes> times(methods.size());
  for (size_t m = 0; m < methods.size(); ++m) times[m].Method = methods[m].Name;
  for (int round = 0; round < rounds; ++round) {
    // The order turns each round, so that no method always follows the same one.
    for (size_t k = 0; k < methods.size(); ++k) {
      const size_t m = (k + static_cast<size_t>(round)) % methods.size();
      // Written and synced before the clock starts, so that only the read-back is timed.
      WorkPair pair = WriteAsARun(finished, dir);
      const auto start = Clock::now();
      const auto [data, index] = methods[m].Hash(*pair.Data, *pair.Index);
      times[m].Ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (data != pair.Data->Hash() || index != pair.Index->Hash()) {
        Fail(methods[m].Name + ": the hash read back is not the hash written");
      }
    }
  }
  return times;
}
